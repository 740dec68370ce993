/*
 * Implements closing a form, and console messages with an optional sink. The sink and the
 * application title are shared by the whole process, so both are accessed under gMutex.
 */
#include "Form.h"

#include "Mutex.h"
#include "Text.h"

#include <cstdio>

namespace plat {

namespace {
plat::Mutex gMutex;
std::function<void(const std::string&, const std::string&)> gSink GUARDED_BY(gMutex);
std::string gTitle GUARDED_BY(gMutex);
} // namespace

Form::Form(const std::string& caption, EventLoop& loop) : loop_(loop), window_(caption, loop) {}

Form::~Form() = default;

bool Form::Close() {
    bool canClose = true;
    // The handler gets canClose by reference, preset to true, so a form without a handler, or
    // whose handler leaves it alone, closes.
    if (OnCloseQuery) OnCloseQuery(canClose);
    if (!canClose) return false;
    if (OnClose) OnClose();
    Hide();
    if (mainForm_) loop_.Quit();
    return true;
}

void ShowMessage(const std::string& text, const std::string& caption) {
    // The suite's texts are code page 1252; the terminal reads UTF-8.
    fprintf(stderr, "[%s] %s\n", Cp1252ToUtf8(caption).c_str(), Cp1252ToUtf8(text).c_str());
    fflush(stderr);
    std::function<void(const std::string&, const std::string&)> sink;
    {
        plat::MutexLock g(gMutex);
        // The sink is copied and called after the lock is released, so it may itself use the
        // functions here that take gMutex.
        sink = gSink;
    }
    if (sink) sink(text, caption);
}

void SetMessageSink(std::function<void(const std::string&, const std::string&)> sink) {
    plat::MutexLock g(gMutex);
    gSink = std::move(sink);
}

void SetApplicationTitle(const std::string& title) {
    plat::MutexLock g(gMutex);
    gTitle = title;
}

std::string ApplicationTitle() {
    plat::MutexLock g(gMutex);
    return gTitle;
}

} // namespace plat
