// Where a command-line run speaks and asks: its standard output, error and
// input, whatever they are (a console, a pipe, a file, or nothing at all).
#pragma once

#include <string_view>

namespace bvl::cli {

enum class Answer {
  Yes,
  No,       // no, anything but yes, or the input ended
  NoInput,  // no console or input to ask on: nobody can answer
};

class Console {
 public:
  virtual ~Console() = default;
  // Text in UTF-8 with line feeds.
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
  // Shows question (on the error output with onError, so that a JSON
  // object on the standard output stays alone) and reads one line.
  virtual Answer ask(std::string_view question, bool onError) = 0;
  // While true, an interrupt from the console (Ctrl+C) does not end the
  // process: the writes are let finish, as the window lets them.
  virtual void holdInterrupts(bool hold) = 0;
};

// The process's own standard handles.
Console& processConsole();

}  // namespace bvl::cli
