// An in-memory RegistrationStore for tests: keys as paths, values per key, optional failures.
#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/atl/registrar.h"

namespace testsupport {

class MemoryRegistrationStore : public atl::RegistrationStore {
public:
    com::HRESULT CreateKey(const std::string& path) override {
        // A simulated failure returns before anything is inserted, so the store stays as it was.
        if (com::FAILED(failCreate)) return failCreate;
        // Adds every parent first: for "A\B\C" the loop inserts "A" and "A\B", and the line after
        // it the full path.
        for (std::size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1))
            keys.insert(path.substr(0, pos));
        keys.insert(path);
        return com::S_OK;
    }
    com::HRESULT SetValue(const std::string& path, const std::string& name, const atl::RegValue& value) override {
        // A value needs an existing key; a caller that skips CreateKey gets an error instead of a
        // key made on the side.
        if (!keys.count(path)) return com::E_INVALIDARG;
        values[path][name] = value;
        return com::S_OK;
    }
    com::HRESULT DeleteValue(const std::string& path, const std::string& name) override {
        auto it = values.find(path);
        if (it != values.end()) it->second.erase(name);
        return com::S_OK;
    }
    com::HRESULT DeleteKey(const std::string& path) override {
        if (HasSubKeys(path)) return com::E_ACCESSDENIED;
        keys.erase(path);
        values.erase(path);
        return com::S_OK;
    }
    com::HRESULT DeleteTree(const std::string& path) override {
        for (auto it = keys.begin(); it != keys.end();) {
            // The added separator keeps siblings apart: deleting "A\B" takes "A\B\C" along but not
            // "A\BC".
            if (*it == path || it->rfind(path + "\\", 0) == 0) {
                // Has to come before the key is erased, because `*it` is that key's own string.
                values.erase(*it);
                it = keys.erase(it);
            } else {
                ++it;
            }
        }
        return com::S_OK;
    }
    bool KeyExists(const std::string& path) override { return keys.count(path) > 0; }
    bool HasSubKeys(const std::string& path) override {
        auto it = keys.upper_bound(path);
        return it != keys.end() && it->rfind(path + "\\", 0) == 0;
    }

    std::set<std::string> keys;
    // Values by key path, then by name. A key without values need not have an entry here.
    std::map<std::string, std::map<std::string, atl::RegValue>> values;
    com::HRESULT failCreate = com::S_OK;
};

}  // namespace testsupport
