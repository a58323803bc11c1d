#pragma once

#include "keyaccess/keycomponent.h"

#include <memory>

namespace keyaccess::com {

// Creates a fresh instance of the registered key component and wraps it. Throws KeyError 429
// when the component is not installed, 430 when it lacks the key interface.
std::unique_ptr<KeyComponent> createComKeyComponent();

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
