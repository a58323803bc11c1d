/*
 * Implements the key component over an image file. Every call first checks the FaultPlan taken at
 * construction and throws the fault it names. get and put work only on the in-memory record, and
 * put also marks the property in m_put. ReadKey replaces the record from the image and clears the
 * marks. WriteKey reloads the image under ImageLock, overwrites only the marked properties, saves
 * the result and keeps it as the new record.
 */
#include "emulatedkey.h"

#include "keyaccess/backends/emulated/emulatederrors.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"

#include <QFileInfo>
#include <QString>

#include <utility>

namespace keyaccess::emulated {

namespace {

// Gives the property's bit position in m_put, using the same cast FaultPlan uses for its gets and
// puts bitsets.
std::size_t indexOf(Property p)
{
    return static_cast<std::size_t>(p);
}

} // namespace

EmulatedKey::EmulatedKey()
    : EmulatedKey(keyImagePath().toStdString())
{ }

EmulatedKey::EmulatedKey(std::string imagePath)
    : EmulatedKey(std::move(imagePath), faultPlanFromEnvironment())
{ }

EmulatedKey::EmulatedKey(std::string imagePath, FaultPlan faults)
    : m_imagePath(std::move(imagePath))
    , m_faults(std::move(faults))
{ }

Value EmulatedKey::get(Property p)
{
    if (m_faults.failsGet(p))
        throwInjectedFault("get:" + std::string(propertyName(p)));
    // AllData is not a stored field. It is answered with the hex dump of the record as encoded
    // now, so encodeImage's serial checks can throw here.
    if (p == Property::AllData)
        return hexDump(encodeImage(m_record));
    return m_record.get(p);
}

void EmulatedKey::put(Property p, const Value &v)
{
    if (m_faults.failsPut(p))
        throwInjectedFault("put:" + std::string(propertyName(p)));
    m_record.set(p, v);
    m_put.set(indexOf(p));
}

void EmulatedKey::SetDataPath(const std::string &path)
{
    if (m_faults.SetDataPath)
        throwInjectedFault("SetDataPath");
    // The image location does not depend on it; it is kept so that callers can be checked.
    m_dataPath = path;
}

void EmulatedKey::ReadKey()
{
    if (m_faults.ReadKey)
        throwInjectedFault("ReadKey");
    m_record = loadImage(QString::fromStdString(m_imagePath));
    // After a read nothing counts as put. A WriteKey straight after it therefore rewrites the
    // image with the content already on it.
    m_put.reset();
}

void EmulatedKey::WriteKey()
{
    if (m_faults.WriteKey)
        throwInjectedFault("WriteKey");
    // Only a serial put on this instance is checked, and this happens before any file is touched.
    if (m_put.test(indexOf(Property::SerNo)))
        checkSerial(m_record.SerNo);

    const QString path = QString::fromStdString(m_imagePath);
    // Checked before locking, so that an absent key leaves no lock file behind.
    if (!QFileInfo::exists(path))
        throw noKeyError();

    const ImageLock lock(path, m_faults.storage);
    // Reloading under the lock keeps any fields another writer saved meanwhile. Only the
    // properties marked in m_put are overwritten.
    LicenceRecord onKey = loadImage(path);
    for (const auto &info : kProperties) {
        if (m_put.test(indexOf(info.id)))
            onKey.set(info.id, m_record.get(info.id));
    }
    saveImage(path, encodeImage(onKey), m_faults.storage);
    // m_put is not cleared here, so a later WriteKey stores the same properties again.
    m_record = std::move(onKey);
}

} // namespace keyaccess::emulated
