#pragma once

#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/licencerecord.h"

#include <QByteArray>

// The two records the crash and concurrency tests write in turn. They differ in every field and
// in the serial's length, so that any mix of the two shows in the image bytes.
namespace reliability {

inline keyaccess::LicenceRecord recordA()
{
    keyaccess::LicenceRecord r;
    r.SerNo = "岚钥-甲-2026-济南分店-收银台";
    r.NetUserCount = 12;
    r.NetUserCount_Server = 3;
    r.NetUserCount_Pos = 7;
    r.Version = 200;
    r.RegisterTimeLimit = 30;
    r.IsRegister = 1;
    r.IsRemote = true;
    r.IsTillraDataTrans = true;
    return r;
}

inline keyaccess::LicenceRecord recordB()
{
    keyaccess::LicenceRecord r;
    r.SerNo = "B-7";
    r.NetUserCount = -1;
    r.NetUserCount_Server = 250;
    r.NetUserCount_Pos = 0;
    r.Version = 31;
    r.RegisterTimeLimit = 365;
    r.IsRegister = 0;
    r.IsPrintBar = true;
    r.VerMobile = true;
    return r;
}

inline QByteArray imageOf(const keyaccess::LicenceRecord &record)
{
    const auto image = keyaccess::emulated::encodeImage(record);
    return {reinterpret_cast<const char *>(image.data()), static_cast<qsizetype>(image.size())};
}

} // namespace reliability
