#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace corvane {

// Process-wide registry of long-lived controllers, found by type, or by type
// and tag where several of one type exist (a remote party's peer ID).
// The registry owns what is put into it.
class Registry {
public:
    static Registry& instance();

    template <typename T>
    T* find(const QString& tag = {}) const
    {
        auto it = entries_.find({std::type_index(typeid(T)), tag});
        return it == entries_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // Registers obj unless one of its type and tag is registered already;
    // returns the registered one.
    template <typename T>
    T* put(std::unique_ptr<T> obj, const QString& tag = {})
    {
        const Key key{std::type_index(typeid(T)), tag};
        auto it = entries_.find(key);
        if (it != entries_.end())
            return static_cast<T*>(it->second.get());
        T* raw = obj.get();
        entries_.emplace(key, Holder(obj.release(), [](void* p) { delete static_cast<T*>(p); }));
        return raw;
    }

    template <typename T, typename... Args>
    T* findOrCreate(const QString& tag, Args&&... args)
    {
        if (T* found = find<T>(tag))
            return found;
        return put(std::make_unique<T>(std::forward<Args>(args)...), tag);
    }

    // Removes and destroys the object of that type and tag, if any.
    template <typename T>
    void remove(const QString& tag = {})
    {
        entries_.erase({std::type_index(typeid(T)), tag});
    }

    void clear() { entries_.clear(); }

private:
    using Key = std::pair<std::type_index, QString>;
    using Holder = std::unique_ptr<void, void (*)(void*)>;
    std::map<Key, Holder> entries_;
};

} // namespace corvane
