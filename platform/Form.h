#pragma once
// Headless forms: a form is an object with a caption, a visibility and its
// handlers. It is a top-level window of the message bus from its creation to
// its destruction (hidden windows are found by caption too). Closing the
// application's main form ends the application's loop.
#include "EventLoop.h"
#include "MessageBus.h"

#include <functional>
#include <memory>
#include <string>

namespace plat {

class Form {
public:
    explicit Form(const std::string& caption, EventLoop& loop = EventLoop::Main());
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string& Caption() const { return window_.Caption(); }
    void SetCaption(const std::string& caption) { window_.SetCaption(caption); }

    bool Visible() const { return visible_; }
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }

    // Asks OnCloseQuery; when the form may close, runs OnClose and hides it.
    // Closing the main form quits its loop. True when it closed.
    bool Close();
    // The form whose closing ends the application.
    void SetMainForm(bool main) { mainForm_ = main; }
    bool MainForm() const { return mainForm_; }

    std::function<void(bool& canClose)> OnCloseQuery;
    std::function<void()> OnClose;
    // Registered messages that reach this form's window.
    std::function<void(const WindowMessage&)>& OnMessage() { return window_.OnMessage; }

    WindowHandle Handle() const { return window_.Handle(); }
    EventLoop& Loop() { return loop_; }

protected:
    // Runs when the form is shown or hidden (not when it already was).
    virtual void VisibleChanged() {}

private:
    void SetVisible(bool visible) {
        if (visible == visible_) return;
        visible_ = visible;
        VisibleChanged();
    }

    EventLoop& loop_;
    Window window_;
    bool visible_ = false;
    bool mainForm_ = false;
};

// A message box has nobody to click it: the text goes to standard error and
// to the sink the program installs (the suite's journal), and the default
// button is taken at once.
void ShowMessage(const std::string& text, const std::string& caption);
void SetMessageSink(std::function<void(const std::string& text, const std::string& caption)> sink);

// The application's title.
void SetApplicationTitle(const std::string& title);
std::string ApplicationTitle();

} // namespace plat
