/*
 * Converts GB18030 with Qt's QStringDecoder; an invalid decoder means this Qt cannot convert the
 * encoding, and a decoding error means the bytes are not GB18030.
 */
#include "gb18030.h"

#include <QStringDecoder>

namespace production {

bool convertsAllOfGb18030()
{
    return QStringDecoder("GB18030").isValid();
}

std::optional<QString> fromGb18030(QByteArrayView bytes, bool *unavailable)
{
    QStringDecoder decoder("GB18030", QStringDecoder::Flag::Stateless);
    if (unavailable != nullptr)
        *unavailable = !decoder.isValid();
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace production
