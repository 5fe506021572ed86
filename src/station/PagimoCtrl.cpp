/*
 * Starts the layout editor, accepts its connection and exchanges command frames with it over a
 * local socket. Launch opens the listener, starts the process and waits for its hello; Send then
 * writes one frame and blocks until the matching acknowledgement, a failure or the time limit.
 * Frames that are neither hello nor acknowledgement go to the owner, from Send while it waits and
 * from the socket notifier otherwise. CreateTemplate runs the whole sequence for one new template.
 */
#include "station/PagimoCtrl.h"

#include "app/Profile.h"
#include "app/ResolvePath.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace tvx::station {
namespace {

// Writes the lowest byte first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
void PutLE32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

CPagimoCtrl::CPagimoCtrl() = default;

CPagimoCtrl::~CPagimoCtrl() { Disconnect(); }

std::vector<uint8_t> CPagimoCtrl::MakeBlock(const std::string& first, const std::string& second, float number1,
                                            float number2, int32_t value)
{
    // A text that does not fit is refused rather than cut inside a path.
    if (first.size() >= kTextBytes || second.size() >= kTextBytes || first.find('\0') != std::string::npos ||
        second.find('\0') != std::string::npos)
        return {};
    // Layout: first text at 0, second at 256, the two floats at 512 and 516, the integer at 520,
    // which ends at 524. The zero fill also terminates both texts, since each has at most 255
    // bytes.
    std::vector<uint8_t> block(kBlockSize, 0);
    std::memcpy(block.data(), first.data(), first.size());
    std::memcpy(block.data() + 256, second.data(), second.size());
    uint32_t bits;
    // Copies the bit pattern of the float, not its rounded value: 1.0f is 0x3F800000 and is stored
    // as 00 00 80 3F.
    std::memcpy(&bits, &number1, 4);
    PutLE32(block.data() + 512, bits);
    std::memcpy(&bits, &number2, 4);
    PutLE32(block.data() + 516, bits);
    PutLE32(block.data() + 520, static_cast<uint32_t>(value));
    return block;
}

void CPagimoCtrl::Disconnect()
{
    // The notifier watches conn_, so it has to go before the descriptor is closed and its number
    // can be used again.
    notifier_.reset();
    if (conn_ >= 0) {
        ::close(conn_);
        conn_ = -1;
    }
}

bool CPagimoCtrl::Connect()
{
    const int fd = listener_.AcceptFrom(process_.Pid(), timeoutMs_);
    if (fd < 0)
        return false;
    // The first frame must be the hello. conn_ is set only after it, so IsConnected never reports
    // a peer that has not introduced itself.
    ipc::Frame hello;
    if (!ipc::ReadFrame(fd, hello, timeoutMs_) || hello.command != kHello) {
        ::close(fd);
        return false;
    }
    conn_ = fd;
    // Frame numbers start again at 0 with each connection; the acknowledgement of the first frame
    // therefore carries 0.
    sequence_ = 0;
    notifier_ = std::make_unique<QSocketNotifier>(conn_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
    return true;
}

int CPagimoCtrl::Launch(Owner owner, const std::string& commandLine)
{
    // Taken over even when the editor already runs, so a later Launch can replace the handler.
    owner_ = std::move(owner);
    commandLine_ = commandLine;
    if (process_.IsAlive())
        return IsConnected();
    Disconnect();
    // The listener has to exist before the process starts, because its path is passed to the
    // editor in the environment.
    if (!OpenSocket())
        return IsConnected();
    std::vector<std::string> argv;
    // Double quotes keep blanks together: "/opt/my editor/run" -x with the quotes gives two
    // arguments, not three.
    for (const QString& a : QProcess::splitCommand(QString::fromStdString(commandLine)))
        argv.push_back(a.toStdString());
    if (!process_.Start(argv, {{kSocketVariable, listener_.Path()}})) {
        std::fprintf(stderr, "tavolux: the layout editor could not be started (\"%s\")\n", commandLine.c_str());
        return IsConnected();
    }
    if (!Connect())
        std::fprintf(stderr, "tavolux: the layout editor did not connect within %u ms\n", timeoutMs_);
    return IsConnected();
}

void CPagimoCtrl::OnReadable()
{
    ipc::Frame frame;
    // A failed read, which includes a closed peer, ends the connection; the next Send finds it
    // gone and returns 0 or relaunches an editor that has died.
    if (!ipc::ReadFrame(conn_, frame, timeoutMs_)) {
        Disconnect();
        return;
    }
    if (frame.command != kAck && frame.command != kHello && owner_)
        owner_(frame.command, frame.data);
}

int CPagimoCtrl::Send(uint32_t command, const std::vector<uint8_t>* block)
{
    // Close clears the owner, so sends after it return 0 until Launch sets a new one.
    if (!owner_ || !process_.Exists())
        return 0;
    if (!process_.IsAlive())
        Launch(owner_, commandLine_);
    if (!IsConnected())
        return 0;
    ipc::Frame frame;
    frame.command = command;
    if (block)
        frame.data = *block;
    // Taken before the write, as the acknowledgement is matched against this number.
    const uint32_t index = sequence_++;
    if (!ipc::WriteFrame(conn_, frame, timeoutMs_)) {
        Disconnect();
        return 0;
    }
    // Wait for the acknowledgement of this frame; the editor's own messages
    // that arrive meanwhile go to the owner, late acknowledgements of
    // earlier frames are passed over.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // Recomputed on each pass, so other frames arriving in between do not extend the wait:
        // with a limit of 10000 ms and 3000 spent, poll gets 7000.
        const int left = static_cast<int>(timeoutMs_) - static_cast<int>(spent.count());
        if (left <= 0)
            return 0;
        pollfd p{conn_, POLLIN, 0};
        // A time-out or an interrupted poll both go back to the check of the remaining time, which
        // ends the loop.
        if (::poll(&p, 1, left) <= 0)
            continue;
        ipc::Frame in;
        if (!ipc::ReadFrame(conn_, in, timeoutMs_)) {
            Disconnect();
            return 0;
        }
        if (in.command == kAck) {
            if (in.data.size() == 4 && GetLE32(in.data.data()) == index)
                return 1;
            continue;
        }
        if (in.command != kHello && owner_)
            owner_(in.command, in.data);
        // The handler may have led to a disconnect. conn_ would then be -1, which poll ignores,
        // and the loop would idle until the limit.
        if (!IsConnected())
            return 0;
    }
}

int CPagimoCtrl::NewTemplate(const std::string& name, const std::string& folder, float width, float height,
                             int value)
{
    const auto block = MakeBlock(name, folder, width, height, value);
    // An empty block means a text did not fit; nothing is sent and the caller sees the same 0 as
    // for a failed send.
    return block.empty() ? 0 : Send(0, &block);
}

int CPagimoCtrl::SendText(const std::string& text, int value)
{
    const auto block = MakeBlock(text, "", 0, 0, value);
    return block.empty() ? 0 : Send(1, &block);
}

int CPagimoCtrl::AddImage(const std::string& path)
{
    const auto block = MakeBlock(path, "", 0, 0, 0);
    return block.empty() ? 0 : Send(3, &block);
}

int CPagimoCtrl::Close()
{
    // Has to come first, since Send refuses to work without an owner.
    const int sent = Send(8, nullptr);
    owner_ = nullptr;
    Disconnect();
    return sent;
}

bool CreateTemplate(ITemplateCreationHost& host, CPagimoCtrl& link)
{
    // An editor that is already connected is reused. The size is asked only once the link is up,
    // so the operator does not fill in a dialog for nothing.
    if (!link.IsConnected() && !link.Launch(host.EditorOwner(), profile::GetText(profile::general::Pagimo)))
        return false;
    link.SendCommand7();
    int width = 0, height = 0;
    if (!host.AskTemplateSize(width, height))
        return false;
    host.StopIdleTimer();
    const std::string folder = profile::GetText(profile::program::PageTemplatePath);
    link.NewTemplate("New Template", folder, static_cast<float>(width), static_cast<float>(height), 1);
    link.SendCommand13(false);
    for (const std::string& photo : host.CurrentFramePhotos()) {
        const std::string path = app::ResolvePath(0, photo);
        // A photo without a path or one that fails to send is logged and skipped; the template
        // goes on with the others.
        if (path.empty() || !link.AddImage(path))
            std::fprintf(stderr, "tavolux: photo \"%s\" not sent to the layout editor\n", photo.c_str());
    }
    link.SendCommand4();
    link.SendCommand6();
    return true;
}

} // namespace tvx::station
