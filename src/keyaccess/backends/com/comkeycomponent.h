#pragma once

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
