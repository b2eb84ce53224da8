// The fixed texts of the console: help pages, prompts and banner.
#pragma once

#include <cstdint>

namespace quendril {

// Lists of text lines, each ended by a null entry. Every line carries its own
// newline and one entry may hold two lines; they are plain text, never
// formats.
extern const char* const help_page_1[];
extern const char* const help_page_2[];
extern const char* const help_page_3[];
// banner_lines[0] names the program and its version; it also goes to the log.
extern const char* const banner_lines[];

// The waits between the help pages; neither ends in a newline.
extern const char* const help_prompt_1;
extern const char* const help_prompt_2;

// Prints every entry of a null-ended list on standard output, as plain text.
void print_lines(const char* const* lines);

// Flushes standard output (so a prompt shows), then reads and discards
// standard input up to and including the first newline. The end of the input
// counts as a Return, so the help never waits for ever. Gives '\n'.
std::int32_t wait_for_return();

// The three help pages, the first two each followed by its prompt and a wait
// for Return. Prints nothing more; the caller ends the program.
void show_help_pages();

}  // namespace quendril
