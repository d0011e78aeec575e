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

// Who holds a named mutex, asked without taking it: a look from outside must never make an
// agent that starts at that moment believe that another one runs.
struct MutexHolder {
    enum class State { Free, Held, Unknown };
    State state = State::Unknown;
    long pid = 0;  // the holder's process id when Held (0 when the system does not say)
};

class NamedMutexProbe {
public:
    virtual ~NamedMutexProbe() = default;
    virtual MutexHolder Holder(const std::string& name) = 0;
};

}  // namespace tavrinel
