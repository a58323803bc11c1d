#include "gb18030.h"

#include <QStringDecoder>

namespace production {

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
