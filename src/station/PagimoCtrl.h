#pragma once
// The link to the layout editor, an outside program that makes new page
// templates. The station starts it (the "Pagimo" setting, split into an
// argument vector, no shell) with TAVOLUX_EDITOR_SOCKET naming a socket in a
// private folder; the editor connects, says hello, and from then on takes
// one command frame at a time and acknowledges each, which makes every send
// synchronous. Frames the editor sends on its own (the end of a template)
// go to the owner's handler on the UI thread. Every wait has a time-out, so
// a hung editor never freezes the station. docs/editor-link.md describes
// the protocol.

#include "platform/ipc/ChildProcess.h"
#include "platform/ipc/PeerSocket.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tvx::station {

class CPagimoCtrl {
public:
    // The owner's handler of the editor's own messages (command, block).
    using Owner = std::function<void(uint32_t command, const std::vector<uint8_t>& data)>;

    static constexpr uint32_t kHello = 0x4F4C4548; // "HELO"
    static constexpr uint32_t kAck = 0x004B4341;   // "ACK"
    static constexpr size_t kBlockSize = 524;
    static constexpr size_t kTextBytes = 256;
    static constexpr const char* kSocketVariable = "TAVOLUX_EDITOR_SOCKET";

    CPagimoCtrl();
    virtual ~CPagimoCtrl();
    CPagimoCtrl(const CPagimoCtrl&) = delete;
    CPagimoCtrl& operator=(const CPagimoCtrl&) = delete;

    // Starts the editor unless it runs; nonzero when it is connected.
    int Launch(Owner owner, const std::string& commandLine);
    int IsConnected() const { return conn_ >= 0; }

    int NewTemplate(const std::string& name, const std::string& folder, float width, float height, int value);
    int SendText(const std::string& text, int value);
    int AddImage(const std::string& path);
    int SendCommand4() { return Send(4, nullptr); }
    int SendCommand5() { return Send(5, nullptr); }
    int SendCommand6() { return Send(6, nullptr); }
    int SendCommand7() { return Send(7, nullptr); }
    int SendCommand13(bool flag) { return Send(flag ? 14 : 13, nullptr); }
    // Command 8; then the link forgets its owner and the connection.
    int Close();
    // Any command with an optional block, after the same checks.
    int SendRaw(uint32_t command, const std::vector<uint8_t>* block) { return Send(command, block); }

    // The 524-byte block; empty when a text does not fit its 255 bytes.
    static std::vector<uint8_t> MakeBlock(const std::string& first, const std::string& second, float number1,
                                          float number2, int32_t value);

    pid_t EditorPid() const { return process_.Pid(); }
    // The socket the editor connects to (made at the first launch, or here).
    bool OpenSocket() { return listener_.IsOpen() || listener_.Open("editor.sock"); }
    const std::string& SocketPath() const { return listener_.Path(); }
    // The limit of every wait on the editor (10 s).
    void SetTimeout(uint32_t ms) { timeoutMs_ = ms; }

private:
    int Send(uint32_t command, const std::vector<uint8_t>* block);
    bool Connect();
    void Disconnect();
    void OnReadable();

    Owner owner_;
    std::string commandLine_;
    ipc::ChildProcess process_;
    ipc::PeerListener listener_;
    int conn_ = -1;
    uint32_t sequence_ = 0;
    uint32_t timeoutMs_ = 10000;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// What template creation needs of the main frame.
class ITemplateCreationHost {
public:
    virtual ~ITemplateCreationHost() = default;
    // The template-size dialog: false on Cancel.
    virtual bool AskTemplateSize(int& widthMm, int& heightMm) = 0;
    virtual void StopIdleTimer() = 0;
    // The photo names of the current frame in channel order (none for -1).
    virtual std::vector<std::string> CurrentFramePhotos() = 0;
    // The handler of the editor's own messages (the main frame's OnCopyData).
    virtual CPagimoCtrl::Owner EditorOwner() = 0;
};

// "Crea Template": opens a new template of the size the operator picks in
// the editor, with the photos of the current frame. False when the editor
// could not be reached or the operator cancelled.
bool CreateTemplate(ITemplateCreationHost& host, CPagimoCtrl& link);

} // namespace tvx::station
