/*
 * Checks the licence property table and LicenceRecord. Each entry of kProperties must sit at the
 * index equal to its id and be found again by its exact name, and AllData must be marked
 * read-only. A record must return the typed values set into it, leave other flags unset, and throw
 * KeyError, with errc::TypeMismatch, when a flag is set into an integer property; setting AllData
 * must also throw.
 */
#include "keyaccess/keyerror.h"
#include "keyaccess/licencerecord.h"

#include "../support/minitest.h"

using namespace keyaccess;

int main()
{
    minitest::Suite t;

    // The property table is in interface order and names every property once.
    for (std::size_t i = 0; i < kProperties.size(); ++i) {
        const auto &info = kProperties[i];
        t.equal(static_cast<std::size_t>(info.id), i, std::string(info.name) + " position");
        t.check(propertyFromName(info.name) == info.id, std::string(info.name) + " by name");
    }
    // Lookup is exact, so a differently cased spelling finds no property.
    t.check(!propertyFromName("serno"), "names are exact");
    t.check(!propertyInfo(Property::AllData).writable, "AllData is read-only");

    LicenceRecord r;
    r.set(Property::SerNo, std::string("序列号-1"));
    r.set(Property::Version, std::int16_t{150});
    r.set(Property::IsPrintBar, true);
    t.equal(
        std::get<std::string>(r.get(Property::SerNo)), std::string("序列号-1"), "SerNo round trip");
    t.equal(std::get<std::int16_t>(r.get(Property::Version)), 150, "Version round trip");
    t.check(std::get<bool>(r.get(Property::IsPrintBar)), "IsPrintBar round trip");
    // VerMobile is never set here, so it must still read false after the other three sets.
    t.check(!r.VerMobile, "other flags untouched");

    auto [wrongType, e1] = t.throws<KeyError>([&] { r.set(Property::NetUserCount, true); },
        "a flag put into an integer", KeyError(0, {}));
    if (wrongType)
        t.equal(e1.number(), errc::TypeMismatch, "wrong type is a type mismatch");
    t.throws<KeyError>([&] { r.set(Property::AllData, std::string("x")); }, "AllData cannot be put",
        KeyError(0, {}));
    return t.finish("tst_licencerecord");
}
