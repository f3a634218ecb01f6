// SPDX-License-Identifier: MIT
// roomgrid: draws a grid of rooms whose doors open by the MD5 digest of a
// passcode and a path, and draws it again after every key until Ctrl+C.
#include <cstdint>
#include <string>
#include <string_view>

#include <unistd.h>

#include "event.hpp"
#include "grid_renderer.hpp"
#include "helpers.hpp"
#include "terminal.hpp"

namespace {

constexpr std::string_view passcode = "kqdrzbte";

void applyCommandLine(int argc, char** argv) {
  if (argc < 3) return;
  roomgrid::gridWidth = corvel::Atoi(argv[1]);
  roomgrid::gridHeight = corvel::Atoi(argv[2]);
}

// The message, an empty line, then where the program stopped.
[[noreturn]] void panic(const std::string& text, const char* function, int line) {
  roomgrid::writeErrorLine("panic: " + text + "\n\n" +
                           "roomgrid stopped while entering full-screen mode:\n\t" + function +
                           "()\n\t\tmain.cpp:" + std::to_string(line) + "\n");
  _exit(2);
}

// Leaves full-screen mode on every return from main once it was entered.
// (Signals, an abort included, restore the terminal in their handlers.)
struct FullScreenSession {
  FullScreenSession() = default;
  ~FullScreenSession() { roomgrid::leaveFullScreen(); }
  FullScreenSession(const FullScreenSession&) = delete;
  FullScreenSession& operator=(const FullScreenSession&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
  roomgrid::gridWidth = 4;
  roomgrid::gridHeight = 4;
  applyCommandLine(argc, argv);

  bool run = true;
  if (const auto err = roomgrid::enterFullScreen(roomgrid::KeyCtrlC)) panic(err->text, __func__, __LINE__);
  const FullScreenSession session;
  // Between glyphs the terminal layer may hold a frame or end it.
  roomgrid::useFrameHook(roomgrid::frameHook());

  roomgrid::Event e{};
  while (run) {
    roomgrid::PrintState("", passcode);
    e = roomgrid::waitEvent();
    if (e.kind == roomgrid::EventKind::Hangup) {
      roomgrid::leaveFullScreen();
      roomgrid::writeErrorLine("roomgrid: the terminal hung up\n");
      return 1;
    }
    if (e.kind == roomgrid::EventKind::Key && e.key == roomgrid::KeyCtrlC) run = false;
  }
  return 0;
}
