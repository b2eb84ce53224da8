#include "cli/help_pages.h"

#include <cstdio>

namespace quendril {

// These are 24 lines, and the prompt makes 25, which just fills a 25-line text screen; a line
// added here would push the first one off it. The version number stands in several of these lines
// and again in banner_lines, so they have to be changed together.
const char* const help_page_1[] = {
    "\n",
    "  .:*~*:.   The QUENDRIL developers\n",
    "  :*~*~*:   Presents QUENDRIL, a lossless GIF file compressor.\n",
    "  ':*~*:'   Version 2.0\n",
    "QUENDRIL is a compressor designed especially for GIF files. The usual file\n",
    "compressors (PKZIP, ARJ, ZOO, etc.) do not work on GIF files; QUENDRIL does.\n",
    "When you run QUENDRIL X.GIF, you get a compressed file X.QND that is usually\n",
    "20-25% smaller. In order to view this file you have to run QUENDRIL -D X.QND\n",
    "to decompress X.QND and get back the original X.GIF file. For convenience\n",
    "you can omit the .GIF and .QND suffixes and give several files.\n",
    "\n",
    "QUENDRIL is recommended for applications such as storing GIF files on BBS's\n",
    "and posting GIF files to usenet. Because QUENDRIL perfectly preserves all\n",
    "images and other information in GIF files, the user need not be concerned\n",
    "with harming the images or introducing compression artifacts.\n",
    "\n",
    "QUENDRIL may be copied and passed on freely, as long as it is passed on whole\n",
    "and unchanged, with this help, and no charge is made for it beyond the media.\n",
    "From the QUENDRIL developers: QUENDRIL 2.0 is free, and so are its updates.\n",
    "Every release comes with its complete source text and with these help pages.\n",
    "To get the newest version, ask whoever passed this copy on to you, or look\n",
    "for it wherever you found this one. Reports of problems and wishes for new\n",
    "features are welcome; please name the version, 2.0, and the command line\n",
    "used, and if you can, pass on a small GIF file that shows the problem.\n",
    nullptr,
};

const char* const help_prompt_1 = "      --(press return for a full list of command line options)--";

// Also 24 lines before its prompt. The -LOG text has no comma after it, so the compiler joins it
// with the -R line into one entry, which prints the same as two. The options named here must stay
// in step with option_table, which accepts further spellings such as -help and /D that are not
// listed.
const char* const help_page_2[] = {
    "\n",
    "The full QUENDRIL command line is as follows:\n",
    "    QUENDRIL [<option>] [<additional options>] file1 [file2 ... ]\n",
    "With no option given this compresses the given GIF files, producing\n",
    "a corresponding set of QND files. The possible options are:\n",
    "    -D      Decompresses QND files, producing GIF files.\n",
    "    -1.1    Compresses GIF files, producing QND files in version 1.1 format.\n",
    "    -C1.1   Converts QND files from version 2.0 format to version 1.1 format.\n",
    "            The old files are saved with the .BAK suffix.\n",
    "    -C2.0   Converts QND files from version 1.1 format to version 2.0 format.\n",
    "            The old files are saved with the .BAK suffix.\n",
    "The possible additional options are:\n",
    "    -LOG logfile  Appends a one-line report on each file to logfile.\n"
    "    -R      Removes the old file when it's done (careful with this one).\n",
    "            Will not remove the old file if any problem was detected.\n",
    "For convenience you can omit the .GIF and .QND suffixes in the list of files.\n",
    "\n",
    "You may notice that a compressed and decompressed GIF file is not always\n",
    "byte-for-byte identical to the original GIF file. This is nothing to worry\n",
    "about, and the GIF images are not changed at all. The GIF standard allows\n",
    "some variation in how images are encoded, so an identical image can be\n",
    "encoded as two different GIF files. This is what is happening in this case.\n",
    "If you want to confirm for yourself that the GIF images are not affected,\n",
    "convert both files to an uncompressed format such as TIFF and compare them.\n",
    nullptr,
};

const char* const help_prompt_2 = "                --(press return for legal matters)--";

// No prompt follows this page, so it may be shorter or longer without affecting a wait.
const char* const help_page_3[] = {
    "\n",
    "Legal Matters:\n",
    "\n",
    "\n",
    "\n",
    "\n",
    "\n",
    "\"GIF\" and \"Graphics Interchange Format\" are trademarks and the property of\n",
    "their owner, who created the format; here they serve only to name it.\n",
    nullptr,
};

// The first entry must stay a single complete line, as it is used alone for the log. The two texts
// after it form one entry.
const char* const banner_lines[] = {
    "QUENDRIL 2.0, a lossless GIF file compressor\n",
    "Built by the QUENDRIL developers with a C++20 compiler for POSIX systems.\n"
    "Type QUENDRIL -H for instructions.\n",
    nullptr,
};

void print_lines(const char* const* lines) {
  // The null entry is the only end mark: a list without it would be read past its end, and one
  // that starts with it prints nothing.
  for (; *lines != nullptr; ++lines) std::fputs(*lines, stdout);
}

std::int32_t wait_for_return() {
  std::fflush(stdout);
  // Kept as an int so that EOF stays distinct from every byte value. The rest of a typed line is
  // discarded too, so "abc" and Return answer one prompt and leave nothing over for the next.
  int c = std::getchar();
  while (c != '\n' && c != EOF) c = std::getchar();
  return '\n';
}

void show_help_pages() {
  print_lines(help_page_1);
  // The prompt has no newline and may sit in the output buffer until wait_for_return flushes it.
  std::fputs(help_prompt_1, stdout);
  wait_for_return();
  print_lines(help_page_2);
  std::fputs(help_prompt_2, stdout);
  wait_for_return();
  print_lines(help_page_3);
}

}  // namespace quendril
