// The listing both programs print for the example installer for `machine`, whose
// archive starts at `archive_at` (the stub's size plus its descriptor's).
#pragma once

#include <string>

// Formats before 4 record no title: `title` empty, no title line.
inline std::string example_listing(const std::string& archive_at,
                                   const std::string& machine = "x86_64",
                                   const std::string& title = "files") {
  return "machine      " + machine + "\n" +
         (title.empty() ? std::string() : "title        " + title + "\n") +
         "released by  VAH-CREW\n"
         "date         16-11-97\n"
         "time         00:25\n"
         "viewer       \\DOCS\\VAH-INFO.EXE\n"
         "bar step     2\n"
         "archive      80595 bytes at " +
         archive_at +
         "\n"
         "state        whole\n"
         "signature    none\n"
         "\n"
         "#   kind       name           size  offset  notes\n"
         "1   file       EXAMPLE.MNU    1392       0\n"
         "2   file       MVCFG.EXE     11780    1392  executable\n"
         "3   file       MIRVALEN.ANS   2794   13172\n"
         "4   file       MIRVALEN.EXE  26916   15966  executable\n"
         "5   directory  DOCS              0       0\n"
         "6   file       VAH-INFO.EXE  21497   42882  executable\n"
         "7   file       FILE_ID.ANS     662   64379\n"
         "8   file       FILE_ID.DIZ     556   65041\n"
         "9   file       FILE_ID.PCB     716   65597\n"
         "10  file       VAH-DOC.EXE   14282   66313  executable\n";
}
