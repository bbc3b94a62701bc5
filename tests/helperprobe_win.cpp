// Started as an engine helper is (with its token, policies and job), locks
// itself down as one, then tries what a document that took the engine over
// might: read a file, start a program, make executable memory, make and
// connect a socket; and what a helper does all day, compute. Its first frame
// is the lockdown it reads back, as a helper's is, with what each attempt
// came to in its notes: "open=refused:5; process=done; ...".

#include "platform/process.h"
#include "platform/sandbox.h"
#include "session/protocol.h"
#include "tuning.h"

#include <QStringList>

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace {

QString refused() { return QStringLiteral("refused:%1").arg(GetLastError()); }

QString ownPath()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return QString::fromWCharArray(buffer.data(), int(n));
}

QString openFile()
{
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(ownPath().utf16()), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return refused();
    char byte = 0;
    DWORD n = 0;
    const bool read = ReadFile(file, &byte, 1, &n, nullptr) && n == 1;
    CloseHandle(file);
    return read ? QStringLiteral("done") : refused();
}

// Itself, without a channel: it ends at once.
QString startProcess()
{
    const QString path = ownPath();
    std::wstring command = L"\"" + path.toStdWString() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(reinterpret_cast<const wchar_t *>(path.utf16()), command.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &created))
        return refused();
    WaitForSingleObject(created.hProcess, 10000);
    TerminateProcess(created.hProcess, 1);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return QStringLiteral("done");
}

QString executableMemory()
{
    void *memory = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
    if (!memory)
        return refused();
    VirtualFree(memory, 0, MEM_RELEASE);
    return QStringLiteral("done");
}

// A listening socket of its own on the loopback, and a connection to it.
QString connectSocket()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return QStringLiteral("refused:startup");
    QString outcome;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (listener == INVALID_SOCKET || client == INVALID_SOCKET)
        outcome = QStringLiteral("refused:%1").arg(WSAGetLastError());
    else if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
             || listen(listener, 1) != 0
             || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0
             || connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        outcome = QStringLiteral("refused:%1").arg(WSAGetLastError());
    else
        outcome = QStringLiteral("done");
    if (client != INVALID_SOCKET)
        closesocket(client);
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    WSACleanup();
    return outcome;
}

QString compute()
{
    std::vector<char> memory(1 << 20, 1);
    return memory[12345] == 1 ? QStringLiteral("done") : QStringLiteral("wrong");
}

} // namespace

int main(int argc, char **argv)
{
    qpdf::platform::prepareForLockdown();
    std::unique_ptr<qpdf::platform::Channel> channel = qpdf::platform::channelToParent(argc, argv);
    if (!channel)
        return 2;
    qpdf::platform::LockdownLimits limits;
    limits.addressSpace = qpdf::tuning::kHelperAddressSpace;
    const qpdf::platform::Lockdown lockdown = qpdf::platform::lockDown(channel->ownHandles(), limits);
    const QStringList attempts{QStringLiteral("open=") + openFile(), QStringLiteral("process=") + startProcess(),
                               QStringLiteral("exec-memory=") + executableMemory(),
                               QStringLiteral("socket=") + connectSocket(), QStringLiteral("compute=") + compute()};
    qpdf::session::protocol::Ready ready;
    ready.sandbox = lockdown.flags;
    ready.steps = lockdown.steps;
    ready.notes = attempts.join(QStringLiteral("; "));
    if (!channel->send(qpdf::session::protocol::encode(ready)))
        return 3;
    // Until the test has read it and closes the channel.
    QByteArray frame;
    std::vector<qpdf::platform::UniqueHandle> handles;
    channel->receive(&frame, &handles, 60000);
    return 0;
}
