// The member tables of the three automation interfaces: dispatch ids, kinds, parameter names and
// defaults, with the thunks that make the virtual calls. They stand where a type library would, and
// every object's GetIDsOfNames and Invoke works on them.
#pragma once
#include "platform/com/dispatch.h"

namespace tarvo {

extern const com::InterfaceInfo AUTOMATION_INTERFACE;  // ITarvoAutomation, 80 members
extern const com::InterfaceInfo LIST_ITEMS_INTERFACE;  // IFTPListItems, 4 members
extern const com::InterfaceInfo LIST_ITEM_INTERFACE;   // IFTPListItem, 4 members
extern com::TableTypeInfo automation_type_info;
extern com::TableTypeInfo list_items_type_info;
extern com::TableTypeInfo list_item_type_info;

}  // namespace tarvo
