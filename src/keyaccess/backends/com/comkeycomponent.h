#pragma once

#include "keyaccess/activation.h"
#include "keyaccess/keycomponent.h"

#include <memory>
#include <string>

namespace keyaccess::com {

// Creates a fresh instance of the registered key component and wraps it: in process, else from a
// local server. Throws KeyError 429 when the component is not installed (saying so when it is
// registered only for programs of the other bitness), 430 when it lacks the key interface.
std::unique_ptr<KeyComponent> createComKeyComponent();

// Where a class is registered: in the registry view of this process, only in the other view
// (32-bit classes seen from a 64-bit program, or the reverse), or nowhere.
enum class ClassRegistration { ThisView, OtherViewOnly, None };
ClassRegistration classRegistration(const std::string &classId);

// The key component for one window session or one production run: each create() is a fresh
// instance, as the windows' call order requires, started as the setting and the registry say
// (chooseActivation). Through the surrogate, the class object is held from the first create()
// on, so that one host process serves the whole session, and the members' numbers (DISPIDs) that
// its first instances looked up serve the later ones; a host that ended is replaced at the next
// create(), never by repeating a call. Lives on the thread of its apartment.
class ComponentSession final
{
public:
    explicit ComponentSession(ActivationSetting setting);
    ~ComponentSession();
    ComponentSession(const ComponentSession &) = delete;
    ComponentSession &operator=(const ComponentSession &) = delete;

    std::unique_ptr<KeyComponent> create();

    // For the benchmarks: how often a class object was taken from COM (each time a host process
    // is started, unless one of the class's is already running), and the calls that crossed into
    // a host process (creating, each IDispatch call, releasing).
    int classObjectsTaken() const;
    long crossProcessCalls() const;

private:
    struct Host;
    std::unique_ptr<KeyComponent> createInHost(const ActivationChoice &choice);

    ActivationSetting m_setting;
    std::shared_ptr<Host> m_host;
};

// Joins the calling thread to a single-threaded apartment for its lifetime; the user-interface
// thread holds one so that every component instance lives in that apartment.
class ComApartment final
{
public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;

private:
    bool m_initialised = false;
};

} // namespace keyaccess::com
