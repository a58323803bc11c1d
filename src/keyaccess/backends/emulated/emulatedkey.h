#pragma once

#include "keyaccess/backends/emulated/faultinjection.h"
#include "keyaccess/keycomponent.h"
#include "keyaccess/licencerecord.h"

#include <bitset>
#include <string>

namespace keyaccess::emulated {

// The key component over a key image file instead of hardware. A fresh instance holds an
// empty record; ReadKey and WriteKey move it between the instance and the image. The faults
// named in $LANYAO_KEY_FAULT are taken when the instance is created.
class EmulatedKey final : public KeyComponent
{
public:
    // The image at keyImagePath(), resolved now. Throws KeyError 1008 when $LANYAO_KEY_FAULT
    // names no known fault.
    EmulatedKey();
    // imagePath: UTF-8.
    explicit EmulatedKey(std::string imagePath);
    EmulatedKey(std::string imagePath, FaultPlan faults);

    Value get(Property p) override;
    void put(Property p, const Value &v) override;

    void SetDataPath(const std::string &path) override;
    // Stores only the properties put on this instance; the key's other fields stay as they are.
    void WriteKey() override;
    // Replaces the whole record; on failure the instance keeps what it held.
    void ReadKey() override;

    const std::string &dataPath() const noexcept { return m_dataPath; }
    const std::string &imagePath() const noexcept { return m_imagePath; }

private:
    std::string m_imagePath;
    std::string m_dataPath;
    LicenceRecord m_record;
    std::bitset<kProperties.size()> m_put;
    FaultPlan m_faults;
};

} // namespace keyaccess::emulated
