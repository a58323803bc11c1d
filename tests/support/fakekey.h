#pragma once

#include "keyaccess/keycomponent.h"
#include "keyaccess/keyerror.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// A scripted stand-in for the key component. Every instance it creates writes its calls into
// one shared log ("create", "SetDataPath <path>", "ReadKey", "get SerNo", "put NetUserCount=12",
// "WriteKey", "release"), works on one shared key record, and throws where the script says.
class FakeKeyScript final
{
public:
    keyaccess::KeyFactory factory();

    // Makes the call with this log name ("create", "ReadKey", "put Version", "get SerNo", …)
    // throw the given error.
    void failAt(const std::string &call, const keyaccess::KeyError &error);
    // Makes a get of this property return a value of the wrong type, or any chosen value.
    void answer(keyaccess::Property property, const keyaccess::Value &value);

    std::vector<std::string> calls;
    keyaccess::LicenceRecord key; // what the key holds
    std::string allData = "AB"; // what AllData returns after a read
    std::vector<std::string> classIds; // class identifiers asked for
    int created = 0;
    int alive = 0;

private:
    friend class FakeKey;
    void call(const std::string &logged, const std::string &name);

    std::map<std::string, keyaccess::KeyError> m_failures;
    std::map<keyaccess::Property, keyaccess::Value> m_answers;
};

// The log text of a value: text as is, integers in decimal, flags as true/false.
std::string valueText(const keyaccess::Value &value);
