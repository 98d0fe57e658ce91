/*
 * Shows watch items as a tree by copying them into nodes owned by a data view model. Each show()
 * rebuilds the whole node tree and tells the control to start over. The control then asks the
 * model for children, values and attributes, naming a node by its address.
 */
#include "scpsource/gui/debugger/watch_tree_ctrl.h"

#include <memory>

#include "scpsource/gui/debugger/execution_log_ctrl.h"

namespace panelgui {

namespace {

// Nodes are held by unique_ptr so that their addresses, which serve as item ids and parent links,
// stay put when a children vector grows.
struct Node {
    wxString name, value;
    debugger::WatchColour colour = debugger::WatchColour::Default;
    bool bold = false;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
};

std::unique_ptr<Node> make_node(const debugger::WatchNode& w, Node* parent) {
    auto n = std::make_unique<Node>();
    n->name = debug_display_text(w.name);
    n->value = debug_display_text(w.value);
    n->colour = w.colour;
    n->bold = w.bold;
    n->parent = parent;
    // The children may keep this node's address, as moving the returned unique_ptr does not move
    // the node.
    for (const debugger::WatchNode& c : w.children) n->children.push_back(make_node(c, n.get()));
    return n;
}

}  // namespace

class WatchTreeModel : public wxDataViewModel {
public:
    void replace(const std::vector<debugger::WatchNode>& items) {
        root_.children.clear();
        for (const debugger::WatchNode& w : items) root_.children.push_back(make_node(w, &root_));
        // Clearing the root freed the nodes behind all earlier item ids, so the control must be
        // told to forget them before it asks for anything again.
        Cleared();
    }

    void GetValue(wxVariant& variant, const wxDataViewItem& item, unsigned int col) const override {
        const Node* n = node(item);
        variant = col == 0 ? n->name : n->value;
    }
    bool SetValue(const wxVariant&, const wxDataViewItem&, unsigned int) override { return false; }
    bool GetAttr(const wxDataViewItem& item, unsigned int, wxDataViewItemAttr& attr) const override {
        const Node* n = node(item);
        if (n->bold) attr.SetBold(true);
        if (n->colour == debugger::WatchColour::Green) attr.SetColour(wxColour(47, 79, 47));
        if (n->colour == debugger::WatchColour::Red) attr.SetColour(wxColour(255, 0, 0));
        // False means no special look: a plain item in the default colour is drawn as usual.
        return n->bold || n->colour != debugger::WatchColour::Default;
    }
    wxDataViewItem GetParent(const wxDataViewItem& item) const override {
        const Node* n = node(item);
        // The root is never handed out as an item: a top-level node reports the invalid item as
        // its parent, which node() maps back to the root.
        return wxDataViewItem(n->parent == &root_ || !n->parent ? nullptr : n->parent);
    }
    // The invalid item stands for the root and counts as a container even when the tree is empty.
    bool IsContainer(const wxDataViewItem& item) const override { return !node(item)->children.empty() || !item; }
    // Without this, wxDataViewCtrl would leave the Value column blank for items that have
    // children.
    bool HasContainerColumns(const wxDataViewItem&) const override { return true; }
    unsigned int GetChildren(const wxDataViewItem& item, wxDataViewItemArray& children) const override {
        const Node* n = node(item);
        for (const auto& c : n->children) children.Add(wxDataViewItem(c.get()));
        return static_cast<unsigned int>(n->children.size());
    }

private:
    const Node* node(const wxDataViewItem& item) const {
        return item.IsOk() ? static_cast<const Node*>(item.GetID()) : &root_;
    }
    Node root_;
};

WatchTreeCtrl::WatchTreeCtrl(wxWindow* parent)
    : wxDataViewCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxDV_ROW_LINES | wxDV_VERT_RULES | wxDV_HORIZ_RULES | wxBORDER_NONE, wxDefaultValidator,
                     "treelistctrl"),
      model_(new WatchTreeModel) {
    // The control takes its own reference to the model; model_ keeps the one from new.
    AssociateModel(model_.get());
    // The names keep their whole width (GTK sizes the column to the rows it shows).
    AppendTextColumn("Name", 0, wxDATAVIEW_CELL_INERT, wxCOL_WIDTH_AUTOSIZE, wxALIGN_LEFT)->SetMinWidth(110);
    AppendTextColumn("Value", 1, wxDATAVIEW_CELL_INERT, 100, wxALIGN_LEFT);
}

// Defined here because releasing model_ needs the complete WatchTreeModel, which the header only
// declares.
WatchTreeCtrl::~WatchTreeCtrl() = default;

void WatchTreeCtrl::show(const std::vector<debugger::WatchNode>& items) { model_->replace(items); }

}  // namespace panelgui
