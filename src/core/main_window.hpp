#pragma once
// The host's main window as the core sees it: launch hides or minimises it,
// and a game's exit brings it back. The host stores one implementation during
// start-up; without one these calls do nothing.
namespace pb::window {

class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Any thread. Failures are ignored; a closed window is no error.
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual void show_and_restore() = 0;
};

void set_main_window(MainWindow* window);
MainWindow* main_window();

} // namespace pb::window
