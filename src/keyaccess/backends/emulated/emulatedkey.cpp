#include "emulatedkey.h"

#include "keyaccess/backends/emulated/emulatederrors.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"

#include <QFileInfo>
#include <QString>

#include <utility>

namespace keyaccess::emulated {

namespace {

std::size_t indexOf(Property p)
{
    return static_cast<std::size_t>(p);
}

} // namespace

EmulatedKey::EmulatedKey()
    : EmulatedKey(keyImagePath().toStdString())
{ }

EmulatedKey::EmulatedKey(std::string imagePath)
    : m_imagePath(std::move(imagePath))
{ }

Value EmulatedKey::get(Property p)
{
    if (p == Property::AllData)
        return hexDump(encodeImage(m_record));
    return m_record.get(p);
}

void EmulatedKey::put(Property p, const Value &v)
{
    m_record.set(p, v);
    m_put.set(indexOf(p));
}

void EmulatedKey::SetDataPath(const std::string &path)
{
    // The image location does not depend on it; it is kept so that callers can be checked.
    m_dataPath = path;
}

void EmulatedKey::ReadKey()
{
    m_record = loadImage(QString::fromStdString(m_imagePath));
    m_put.reset();
}

void EmulatedKey::WriteKey()
{
    if (m_put.test(indexOf(Property::SerNo)))
        checkSerial(m_record.SerNo);

    const QString path = QString::fromStdString(m_imagePath);
    // Checked before locking, so that an absent key leaves no lock file behind.
    if (!QFileInfo::exists(path))
        throw noKeyError();

    const ImageLock lock(path);
    LicenceRecord onKey = loadImage(path);
    for (const auto &info : kProperties) {
        if (m_put.test(indexOf(info.id)))
            onKey.set(info.id, m_record.get(info.id));
    }
    saveImage(path, encodeImage(onKey));
    m_record = std::move(onKey);
}

} // namespace keyaccess::emulated
