#include "keycomponent.h"

#include "keyaccess/keyerror.h"

namespace keyaccess {

namespace {

template <typename T> T typed(const Value &v)
{
    if (const auto *p = std::get_if<T>(&v))
        return *p;
    throw KeyError::typeMismatch();
}

} // namespace

std::string KeyComponent::getText(Property p)
{
    return typed<std::string>(get(p));
}

std::int16_t KeyComponent::getInteger(Property p)
{
    return typed<std::int16_t>(get(p));
}

bool KeyComponent::getFlag(Property p)
{
    return typed<bool>(get(p));
}

std::unique_ptr<KeyComponent> createKeyComponent(const KeyFactory &factory)
{
    auto instance = factory ? factory(kKeyComponentClassId) : nullptr;
    if (!instance)
        throw KeyError::cannotCreateObject();
    return instance;
}

} // namespace keyaccess
