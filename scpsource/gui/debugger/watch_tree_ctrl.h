// The watch view of the script editor window: a two-column tree (Name, Value) of a stopped run's
// variables, results, frames, bindings and lists, with the colours and bold type of each item.
#pragma once

#include <vector>

#include <wx/dataview.h>

#include "scpsource/debugger/watch_tree.h"

namespace panelgui {

class WatchTreeModel;

class WatchTreeCtrl : public wxDataViewCtrl {
public:
    explicit WatchTreeCtrl(wxWindow* parent);
    ~WatchTreeCtrl() override;
    // Replaces every item (the top-level items, below a hidden root).
    void show(const std::vector<debugger::WatchNode>& items);

private:
    wxObjectDataPtr<WatchTreeModel> model_;
};

}  // namespace panelgui
