/*
 * Implements lanyao-key's commands on the key image file, along with the two print helpers. insert
 * and remove check the file first, take an emulated::ImageLock, then check again, so two runs at
 * once cannot both act. show reads through EmulatedKey and prints every property, as JSON or as
 * text with AllData under rulers. Each Value is a string, an int16 or a bool, and toJson() and
 * toText() test those alternatives in that order.
 */
#include "commands.h"

#include "keyaccess/backends/emulated/emulatedkey.h"
#include "keyaccess/backends/emulated/keyimage.h"
#include "keyaccess/backends/emulated/keyimagefile.h"
#include "keyaccess/convert.h"
#include "keyaccess/licencerecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <variant>

namespace lanyaokey {

namespace {

using namespace keyaccess;

QString toQString(std::string_view text)
{
    // The view's size is passed explicitly, since string_view data need not be null-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QJsonValue toJson(const Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return toQString(*text);
    if (const auto *integer = std::get_if<std::int16_t>(&value))
        return *integer;
    // After the string and integer tests, the remaining alternative is bool.
    return std::get<bool>(value);
}

QString toText(const Value &value)
{
    if (const auto *text = std::get_if<std::string>(&value))
        return toQString(*text);
    if (const auto *integer = std::get_if<std::int16_t>(&value))
        return toQString(IntegerToText(*integer));
    return toQString(App::FlagToText(std::get<bool>(value)));
}

// The rulers are the ones the main window puts around its data box.
QString withRulers(const QString &allData)
{
    // The leading three spaces match each row's prefix of one digit and two spaces, so the column
    // digits sit over the data.
    QStringList lines{QStringLiteral(u"   1 2 3 4 5 6 7 8 9 0")};
    const QStringList rows = allData.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < rows.size(); ++i)
        lines.append(QString::number((i + 1) % 10) + QStringLiteral(u"  ") + rows.at(i));
    return lines.join(QLatin1Char('\n'));
}

bool makeParentFolder(const QString &imagePath)
{
    // mkpath(".") on the parent folder creates it and any missing ancestors, and succeeds when it
    // already exists.
    return QFileInfo(imagePath).dir().mkpath(QStringLiteral(u"."));
}

} // namespace

void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    // Flushed at once, so output to stdout and stderr keeps its order when both go to one
    // terminal.
    std::fflush(stdout);
}

void printError(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

int insertKey(const QString &imagePath, bool force)
{
    const auto refuseExisting = [&imagePath]() {
        printError(QStringLiteral(u"加密狗已经插入：%1 已存在。如要清空它并重新初始化，请运行 "
                                  u"lanyao-key insert --force。\n")
                       .arg(nativePath(imagePath)));
        return kExitFailed;
    };
    // An existing key is refused before anything on disk is touched; with force, the image is
    // overwritten.
    if (!force && QFileInfo::exists(imagePath))
        return refuseExisting();
    if (!makeParentFolder(imagePath)) {
        printError(QStringLiteral(u"无法建立文件夹 %1：请检查路径和访问权限后再试。\n")
                       .arg(nativePath(QFileInfo(imagePath).absolutePath())));
        return kExitFailed;
    }

    const emulated::ImageLock lock(imagePath);
    // Checked again under the lock: another insert may have won the race.
    if (!force && QFileInfo::exists(imagePath))
        return refuseExisting();
    // The blank key is the encoding of a default LicenceRecord.
    emulated::saveImage(imagePath, emulated::encodeImage(LicenceRecord{}));
    // Confirmations go to stderr; stdout carries only show's and path's output.
    printError(QStringLiteral(u"已插入空白加密狗：%1\n").arg(nativePath(imagePath)));
    return kExitOk;
}

int removeKey(const QString &imagePath)
{
    const auto refuseAbsent = [&imagePath]() {
        printError(
            QStringLiteral(u"没有插入加密狗：%1 不存在，无需拔出。\n").arg(nativePath(imagePath)));
        return kExitFailed;
    };
    if (!QFileInfo::exists(imagePath))
        return refuseAbsent();

    const emulated::ImageLock lock(imagePath);
    QFile image(imagePath);
    // Checked again under the lock, since another remove may have deleted the file in between.
    if (!image.exists())
        return refuseAbsent();
    if (!image.remove()) {
        printError(
            QStringLiteral(u"拔出加密狗失败（%1）：加密狗仍然插着，请检查访问权限后再试。\n")
                .arg(toQString(emulated::fileErrorReason(image.error(), image.errorString()))));
        return kExitFailed;
    }
    printError(QStringLiteral(u"已拔出加密狗：%1\n").arg(nativePath(imagePath)));
    return kExitOk;
}

int showKey(const QString &imagePath, bool json)
{
    // Read through the component itself, so that the output is what the windows would see.
    emulated::EmulatedKey key(imagePath.toStdString());
    key.ReadKey();

    if (json) {
        QJsonObject object;
        // One JSON member per entry of kProperties, keyed by its name, AllData included.
        for (const auto &info : kProperties)
            object.insert(toQString(info.name), toJson(key.get(info.id)));
        printOut(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)));
        return kExitOk;
    }

    QStringList lines;
    for (const auto &info : kProperties) {
        // AllData is left out here and added last with rulers, because it spans several lines.
        if (info.id != Property::AllData)
            lines.append(toQString(info.name) + QStringLiteral(u": ") + toText(key.get(info.id)));
    }
    lines.append(QStringLiteral(u"AllData:"));
    lines.append(withRulers(toText(key.get(Property::AllData))));
    printOut(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    return kExitOk;
}

int printPath(const QString &imagePath)
{
    printOut(nativePath(imagePath) + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace lanyaokey
