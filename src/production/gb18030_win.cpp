#include "gb18030.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <limits>

namespace production {

namespace {

constexpr UINT kGb18030 = 54936;
// GBK, the system code page of Chinese Windows and so what Chinese Excel saves; every system that
// lacks GB18030 (wine, for one) still has it.
constexpr UINT kGbk = 936;

} // namespace

bool convertsAllOfGb18030()
{
    return IsValidCodePage(kGb18030);
}

// Qt's Windows build here has no ICU, so QStringDecoder knows no GB18030; the system does.
std::optional<QString> fromGb18030(QByteArrayView bytes, bool *unavailable)
{
    const UINT codePage = convertsAllOfGb18030() ? kGb18030 : kGbk;
    if (unavailable != nullptr)
        *unavailable = !IsValidCodePage(codePage);
    if (bytes.isEmpty())
        return QString();
    if (bytes.size() > std::numeric_limits<int>::max() / 2)
        return std::nullopt;
    const int size = static_cast<int>(bytes.size());
    const int length
        = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    QString text(length, Qt::Uninitialized);
    const int written = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size,
        reinterpret_cast<wchar_t *>(text.data()), length);
    if (written != length)
        return std::nullopt;
    return text;
}

} // namespace production
