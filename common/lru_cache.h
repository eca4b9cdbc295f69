// Items ordered by the tick of their last use, least recently used first. Item ids stay valid until
// freed; freed ids are reused oldest first.
#pragma once

#include <deque>
#include <utility>

#include "common/types.h"

namespace Common {

template <typename ObjectType, typename TickType>
class LeastRecentlyUsedCache {
    struct Item {
        ObjectType obj{};
        TickType tick{};
        Item* next{};
        Item* prev{};
        bool linked{};
    };

public:
    using ItemId = u64;

    // A new item, outside the order until its first Touch.
    ItemId Build(ObjectType obj) {
        if (!free_items.empty()) {
            const ItemId id = free_items.front();
            free_items.pop_front();
            Item& item = items[id];
            // A reused item starts afresh, or its old tick would keep it out of the order.
            item = Item{};
            item.obj = std::move(obj);
            return id;
        }
        items.emplace_back().obj = std::move(obj);
        return items.size() - 1;
    }

    void Free(ItemId id) {
        Item& item = items[id];
        Unlink(item);
        item.tick = TickType{};
        free_items.push_back(id);
    }

    // Marks the item used at `tick`; an item already used at that tick or later stays where it is.
    void Touch(ItemId id, TickType tick) {
        Item& item = items[id];
        if (item.linked && item.tick >= tick) {
            return;
        }
        item.tick = tick;
        if (item.linked && &item == last_item) {
            return;
        }
        Unlink(item);
        Link(item);
    }

    // Calls `func` with the object of every item from the least recently used on, while its tick is at
    // most `tick`. `func` may free the item it is given.
    template <typename Func>
    void ForEachItemBelow(TickType tick, Func&& func) {
        for (Item* item = first_item; item;) {
            Item* const next = item->next;
            if (static_cast<s64>(item->tick) > static_cast<s64>(tick)) {
                return;
            }
            func(item->obj);
            item = next;
        }
    }

private:
    void Link(Item& item) {
        item.prev = last_item;
        item.next = nullptr;
        if (last_item) {
            last_item->next = &item;
        } else {
            first_item = &item;
        }
        last_item = &item;
        item.linked = true;
    }

    void Unlink(Item& item) {
        if (!item.linked) {
            return;
        }
        (item.prev ? item.prev->next : first_item) = item.next;
        (item.next ? item.next->prev : last_item) = item.prev;
        item.prev = nullptr;
        item.next = nullptr;
        item.linked = false;
    }

    std::deque<Item> items;
    std::deque<ItemId> free_items;
    Item* first_item{};
    Item* last_item{};
};

} // namespace Common
