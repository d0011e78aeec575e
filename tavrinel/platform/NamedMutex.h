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
    // True when the lock could not be opened at all: nobody can tell whether another instance
    // runs, so the caller must not start.
    virtual bool Unusable() const = 0;
};

class NamedMutexFactory {
public:
    virtual ~NamedMutexFactory() = default;
    virtual std::unique_ptr<NamedMutex> Create(const std::string& name) = 0;
};

}  // namespace tavrinel
