/*
 * Builds the emulated key's KeyError values. Each one pairs a number from errc with a Chinese
 * message that says what happened and what the user should do next. The functions that take a
 * reason or a name splice that text into the sentence unchanged.
 */
#include "emulatederrors.h"

#include <string>

namespace keyaccess::emulated {

KeyError noKeyError()
{
    return {errc::NoKey,
        "没有检测到加密狗：请插入加密狗后再试（模拟加密狗请先运行 lanyao-key insert 插入）。"};
}

KeyError keyDamagedError(std::string_view reason)
{
    return {errc::KeyDamaged,
        "加密狗中的数据已损坏（" + std::string(reason)
            + "），无法读取。如需重新初始化加密狗，请运行 lanyao-key insert --force"
              "（加密狗中原有的内容将被清空），然后重新写入授权信息。"};
}

// Both counts are in UTF-8 bytes, not characters. That is why the message warns that each Chinese
// character takes 3 bytes.
KeyError serialTooLongError(std::size_t byteCount, std::size_t capacity)
{
    return {errc::SerialTooLong,
        "序列号太长：加密狗最多能保存 " + std::to_string(capacity)
            + " 个字节的序列号，当前序列号有 " + std::to_string(byteCount)
            + " 个字节（每个汉字占 3 个字节）。请缩短序列号后再写入，加密狗没有被改动。"};
}

KeyError keyBusyError()
{
    return {
        errc::KeyBusy, "加密狗正被其他程序使用：请等其他程序完成操作后再试，加密狗没有被改动。"};
}

KeyError writeFailedError(std::string_view reason)
{
    return {errc::WriteFailed,
        "写入加密狗失败（" + std::string(reason)
            + "）：加密狗中原有的内容没有改变。请排除问题后再写一次。"};
}

KeyError readFailedError(std::string_view reason)
{
    return {errc::ReadFailed,
        "读取加密狗失败（" + std::string(reason) + "）：请检查加密狗是否插好，然后再试。"};
}

KeyError invalidSerialError()
{
    return {errc::InvalidSerial,
        "序列号中有无法保存的字符：请重新输入序列号后再写入，加密狗没有被改动。"};
}

// This reuses writeFailedError, so it carries WriteFailed (1005) rather than a number of its own.
// Only the reason text tells it apart from other write failures.
KeyError lockPermissionError()
{
    return writeFailedError(
        "无法在加密狗所在的文件夹中建立锁文件：没有写入权限，请让这个文件夹可以写入");
}

KeyError injectedFaultError(std::string_view call)
{
    return {errc::InjectedFault,
        "模拟故障：" + std::string(call)
            + " 按环境变量 LANYAO_KEY_FAULT 的设置失败。请清除 LANYAO_KEY_FAULT 后再试。"};
}

// This shares InjectedFault (1008) with injectedFaultError. The message lists the names addFault
// in faultinjection.cpp accepts, so the two must be kept in step.
KeyError invalidFaultSettingError(std::string_view name)
{
    return {errc::InjectedFault,
        "环境变量 LANYAO_KEY_FAULT 中的“" + std::string(name)
            + "”不是可以模拟的故障：可用 SetDataPath、ReadKey、WriteKey、get:属性名、put:属性名、"
              "disk-full、read-only，多个用逗号隔开。请改正或清除它后再试。"};
}

} // namespace keyaccess::emulated
