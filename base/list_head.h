// Intrusive doubly linked list with a position index that is rebuilt on demand.
//
// Every list of the engine (listings, transfer pairs, script list items, rule patterns, buffer
// chunks) is a ListHead over a node type that carries its own `prev` and `next` links. The head
// owns its nodes: they are allocated by the list functions and freed when they are removed, when
// the list is cleared and when the head dies.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

template <class Node>
class ListHead {
public:
    Node* first = nullptr;
    Node* last = nullptr;
    std::int64_t count = 0;
    std::vector<Node*> index;       // position index, valid while index_count == count
    std::int64_t index_count = -1;  // -1: stale

    ListHead() = default;
    ~ListHead() { clear(); }
    ListHead(const ListHead&) = delete;
    ListHead& operator=(const ListHead&) = delete;
    ListHead(ListHead&& other) noexcept { take(other); }
    ListHead& operator=(ListHead&& other) noexcept {
        if (this != &other) {
            clear();
            take(other);
        }
        return *this;
    }

    bool empty() const { return first == nullptr; }

    // Links a node in at the end, at the front, or beside an existing node of this list.
    Node* push_back(std::unique_ptr<Node> node) { return insert_after(last, std::move(node)); }
    Node* push_front(std::unique_ptr<Node> node) { return insert_before(first, std::move(node)); }

    // `pos` null means "at the end" (insert_after) or "at the front" (insert_before) only
    // when the list is empty; otherwise it must be a node of this list.
    Node* insert_after(Node* pos, std::unique_ptr<Node> owned) {
        Node* node = owned.release();
        node->prev = pos;
        node->next = pos ? pos->next : first;
        if (node->next)
            node->next->prev = node;
        else
            last = node;
        if (pos)
            pos->next = node;
        else
            first = node;
        changed(+1);
        return node;
    }
    Node* insert_before(Node* pos, std::unique_ptr<Node> owned) {
        if (!pos) return insert_after(last, std::move(owned));
        return insert_after(pos->prev, std::move(owned));
    }

    // Takes a node of this list out of it; the caller receives ownership.
    std::unique_ptr<Node> unlink(Node* node) {
        if (node->prev)
            node->prev->next = node->next;
        else
            first = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            last = node->prev;
        node->prev = node->next = nullptr;
        changed(-1);
        return std::unique_ptr<Node>(node);
    }
    void erase(Node* node) { unlink(node); }

    // Frees every node and the index; the head is left empty with a stale index.
    void clear() {
        while (first) {
            Node* next = first->next;
            std::unique_ptr<Node> doomed(first);
            first = next;
        }
        last = nullptr;
        count = 0;
        index.clear();
        index.shrink_to_fit();
        index_count = -1;
    }

    // Node at a 0-based position, null when the position is negative or not below the count.
    Node* at(std::int64_t pos) {
        if (pos < 0 || pos >= count) return nullptr;
        if (index_count != count) {
            index.clear();
            index.reserve(static_cast<std::size_t>(count));
            for (Node* n = first; n; n = n->next) index.push_back(n);
            index_count = count;
        }
        return index[static_cast<std::size_t>(pos)];
    }

    void mark_stale() { index_count = -1; }

    // Bottom-up merge sort: runs of width 1, 2, 4, ... are merged pass by pass until a pass
    // merges at most one pair. While merging a left run L with a right run R, R's head is taken
    // first exactly when order(L's head, R's head) > 0, so equal keys keep their order.
    // The position index is marked stale.
    template <class Order>
    void merge_sort(Order order) {
        if (!first) return;
        Node* list = first;
        for (std::int64_t width = 1;; width *= 2) {
            Node* p = list;
            Node* tail = nullptr;
            list = nullptr;
            int merges = 0;
            while (p) {
                ++merges;
                Node* q = p;
                std::int64_t psize = 0;
                while (psize < width && q) {
                    ++psize;
                    q = q->next;
                }
                std::int64_t qsize = width;
                while (psize > 0 || (qsize > 0 && q)) {
                    Node* e;
                    if (psize == 0) {
                        e = q;
                        q = q->next;
                        --qsize;
                    } else if (qsize == 0 || !q || !(order(*p, *q) > 0)) {
                        e = p;
                        p = p->next;
                        --psize;
                    } else {
                        e = q;
                        q = q->next;
                        --qsize;
                    }
                    e->prev = tail;
                    if (tail)
                        tail->next = e;
                    else
                        list = e;
                    tail = e;
                }
                p = q;
            }
            tail->next = nullptr;
            if (merges <= 1) {
                first = list;
                last = tail;
                break;
            }
        }
        mark_stale();
    }

private:
    void changed(int delta) {
        count += delta;
        index_count = -1;
    }
    void take(ListHead& other) {
        first = std::exchange(other.first, nullptr);
        last = std::exchange(other.last, nullptr);
        count = std::exchange(other.count, 0);
        index = std::move(other.index);
        other.index.clear();
        index_count = std::exchange(other.index_count, -1);
    }
};

}  // namespace engine
