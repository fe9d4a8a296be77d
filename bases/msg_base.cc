#include "bases/msg_base.h"

#include <algorithm>
#include <cerrno>

#include "bases/msg_dir_base.h"
#include "bases/pkt_base.h"
#include "bases/squish_base.h"

ReadFailure ClassifyReadFailure(int err) {
  switch (err) {
    case EACCES: return ReadFailure::Locked;
    case EMFILE:
    case ENFILE:
    case EIO:
    case EAGAIN:  // still being written, or may not be read: tried again next run
    case ENOMEM: return ReadFailure::Transient;
    case ENOENT: return ReadFailure::Vanished;
    default: return ReadFailure::Bad;
  }
}

std::unique_ptr<MsgBase> MakeBase(std::string_view name) {
  if (!name.empty() && (name[0] == '$' || name[0] == '@')) return std::make_unique<SquishBase>(name[0]);
  if (!name.empty() && name[0] == '#') return std::make_unique<PktBase>();  // '#' and '##'
  return std::make_unique<MsgDirBase>();
}

uint64_t MsgBase::HighMark() {
  uint64_t high = 0;
  if (Rewind()) {
    do high = std::max(high, MsgMark());
    while (Next());
  }
  Rewind();
  return high;
}
