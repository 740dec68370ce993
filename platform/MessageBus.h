#pragma once
// Registered window messages between the programs of one installation.
//
// Each top-level window is a datagram endpoint (an AF_UNIX datagram socket)
// named after its caption, in a folder private to the installation and its
// user (mode 0700; see ScopedName in Lock.h). A message is three numbers: the
// registered message id and two 32-bit parameters; messages sent together
// travel in one datagram. Windows are found by their exact caption; a post
// goes to one window, a broadcast to every window of the installation. Only
// datagrams whose sender runs under our own user id are delivered;
// everything else is dropped.
//
// Registered message names: the suite declares its names with their fixed
// ids once (DeclareRegisteredMessages), so every program that registers a
// name gets the same id.
#include "EventLoop.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plat {

struct WindowMessage {
    uint32_t msg = 0;
    uint32_t wParam = 0;
    int32_t lParam = 0;
};

// Declares names with their ids (a later declaration of a name replaces it).
void DeclareRegisteredMessages(const std::vector<std::pair<std::string, uint32_t>>& table);
// Id of a declared name; 0 (the registration failed) for an unknown name.
uint32_t RegisterWindowMessage(const std::string& name);

// A found window: the address of its endpoint. Empty when none was found.
struct WindowHandle {
    std::string address;
    explicit operator bool() const { return !address.empty(); }
    bool operator==(const WindowHandle&) const = default;
};

// A top-level window's endpoint. A reader thread of its own takes datagrams
// off the endpoint as they come, so senders rarely wait for room; the
// messages are handed to the window's loop and handled there in arrival
// order. At most MaxPending messages wait for the loop; later ones are lost,
// as on a full message queue.
class Window {
public:
    static constexpr int MaxPending = 10000;

    explicit Window(const std::string& caption, EventLoop& loop = EventLoop::Main());
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& Caption() const { return caption_; }
    // Renames the window: it is found by its new caption from now on.
    void SetCaption(const std::string& caption);
    // True when the endpoint exists (the bus folder could be used).
    bool Open() const { return fd_ >= 0; }
    WindowHandle Handle() const { return WindowHandle{path_}; }

    // Messages posted or broadcast to this window (on the loop's thread),
    // after the application hook has let them pass.
    std::function<void(const WindowMessage&)> OnMessage;

private:
    struct Shared;
    void Bind();
    bool BindOnce();
    void Unbind();
    void ReadLoop();
    void Dispatch(const WindowMessage& m);
    static void DispatchBatch(EventLoop& loop, const std::shared_ptr<Shared>& shared, Window* window,
                              const std::shared_ptr<std::deque<WindowMessage>>& reste);

    EventLoop& loop_;
    std::string caption_;
    std::string path_;
    int fd_ = -1;
    int stopFd_ = -1;
    std::thread reader_;
    std::shared_ptr<Shared> shared_;
};

class MessageBus {
public:
    // The bus folder of the current installation, created private (0700) when
    // missing. Empty when it cannot be used safely (not a folder, not ours,
    // open to others).
    static std::string Folder();
    // A window of this installation whose caption is exactly caption. Endpoints
    // left behind by ended programs are removed on the way.
    static WindowHandle FindWindow(const std::string& caption);
    // Posts without waiting for the window to handle it; waits at most
    // SendBoundMs for room in its queue. True when the message was delivered.
    // The window's reader thread empties its queue as soon as it runs, so
    // only a frozen program makes a sender wait the whole bound; the bound
    // leaves room for a reader not scheduled for a while on a loaded machine.
    static constexpr int SendBoundMs = 500;
    static bool PostMessage(const WindowHandle& window, uint32_t msg, uint32_t wParam, int32_t lParam);
    // The messages in order over one connection; true when all were delivered.
    static bool PostMessages(const WindowHandle& window, std::span<const WindowMessage> messages);
    // Posts to every window of this installation, ours included. Answers how
    // many windows were reached.
    static int Broadcast(uint32_t msg, uint32_t wParam, int32_t lParam);
    // Posts the messages, in order, to every window of this installation with
    // one look at the bus and one connection per window. Answers how many
    // windows got them all.
    static int Broadcast(std::span<const WindowMessage> messages);
    // For a process about to end at once, without its destructors: removes the
    // endpoints of every window of this process (the windows stay open but
    // nobody finds them any more), then the bus folder when nothing else is
    // left in it. Endpoints of other programs are never touched.
    static void RemoveOwnEndpoints();
    // The application's message hook: sees every message that reaches one of
    // this process's windows first; setting handled stops it there.
    static void SetHook(std::function<void(const WindowMessage&, bool& handled)> hook);
};

} // namespace plat
