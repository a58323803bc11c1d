#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace production {

// GB18030 (a superset of GBK, which Chinese Excel saves its CSV in) to text. `bytes` must end on
// a character boundary (a line end does). Empty when the bytes are not GB18030, or when this
// system cannot convert GB18030 at all (then *unavailable is set). Windows converts with its
// own code page 54936, or GBK's (936) where the system lacks 54936; elsewhere Qt's converter
// (ICU) does.
std::optional<QString> fromGb18030(QByteArrayView bytes, bool *unavailable = nullptr);

// Whether this system converts all of GB18030, its four-byte characters included, and not only
// GBK.
bool convertsAllOfGb18030();

} // namespace production
