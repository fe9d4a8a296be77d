// The file a Call action writes its template into, for the program it runs.
//
// A file named with a directory is written there (never through a symbolic
// link, Template::WriteToFile). A bare name is made inside a directory of
// its own, created for this one call with a unique name under $TMPDIR (or
// /tmp) and open to this user only, so that no other user can plant a link
// there or read the text; every word of the command line that is exactly
// the bare name is given to the program as the file's full path. The file,
// and that directory, are removed when the program has ended.
#ifndef BRAVIK_TEMPLATES_CALL_FILE_H_
#define BRAVIK_TEMPLATES_CALL_FILE_H_

#include <string>
#include <string_view>

class CallFile {
 public:
  CallFile() = default;
  CallFile(const CallFile&) = delete;
  CallFile& operator=(const CallFile&) = delete;
  ~CallFile() { Remove(); }

  // Decides where the configured file goes; false after a logged failure
  // (the private directory could not be made).
  bool Prepare(const std::string& configured);
  const std::string& path() const { return path_; }
  // The command line with the bare name replaced by the full path.
  std::string CommandLine(std::string_view commandLine) const;
  // Called once the template is in the file: from then on Remove deletes
  // it. A file that was not written (a link refused, say) is left alone.
  void MarkWritten() { written_ = true; }
  // Removes the file (and the private directory); the outcome does not
  // matter.
  void Remove();

 private:
  std::string configured_;
  std::string path_;
  std::string privateDir_;
  bool written_ = false;
};

#endif  // BRAVIK_TEMPLATES_CALL_FILE_H_
