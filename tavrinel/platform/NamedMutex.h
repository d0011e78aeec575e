#pragma once

#include <memory>
#include <string>

namespace tavrinel {

// A machine-wide named mutex held for the life of the object: the single-instance guard.
class NamedMutex {
public:
    virtual ~NamedMutex() = default;
    // True when another holder had the name already (this object then holds nothing).
    virtual bool AlreadyExisted() const = 0;
};

class NamedMutexFactory {
public:
    virtual ~NamedMutexFactory() = default;
    virtual std::unique_ptr<NamedMutex> Create(const std::string& name) = 0;
};

}  // namespace tavrinel
