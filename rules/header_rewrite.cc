/*
 * Works out the header of a rewritten or new message from a source message and a header mask.
 * BuildHeader first resolves names, addresses and subject into local copies with the New...
 * functions, then writes them to the target, and last sets the attributes. That order lets source
 * and target be the same object.
 */
#include "rules/header_rewrite.h"

#include <cstdint>
#include <string_view>

#include "address/own_addresses.h"
#include "core/log_stream.h"
#include "message/cmsg.h"
#include "rules/mask.h"

namespace {

// Names fit their header field with its NUL: 35 characters; subjects 71.
constexpr size_t kNameMax = 35;
constexpr size_t kSubjectMax = 71;

// Returns a view into `s`, so the text behind it must outlive the use; BuildHeader keeps its
// strings in locals for this.
std::string_view Cut(std::string_view s, size_t max) { return s.substr(0, std::min(s.size(), max)); }

// The attribute letters that a header change may name.
constexpr std::string_view kActionLetters = "pcrsaioklhfqybudmntjvLS";

// Every part written '*' takes the same part of the message's address.
FTNAddr FillAny(const FTNAddr& mask, const FTNAddr& from) {
  FTNAddr r = mask;
  for (int i = 0; i < 4; ++i) {
    if (mask.part(i) & FTNAddr::Any) r.part(i) = from.part(i);
  }
  return r;
}

// An absent field reads as empty text, which the name functions take literally: the new name is
// then empty.
std::string_view Text(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

}  // namespace

std::string NewFromName(const cMSG& src, std::string_view field) {
  if (field == "*" || field == "$") return src.fromName;
  if (field == "%") return src.toName;
  return std::string(field);
}

std::string NewToName(const cMSG& src, std::string_view field) {
  if (field == "*" || field == "%") return src.toName;
  if (field == "$") return src.fromName;
  return std::string(field);
}

FTNAddr NewFromAddr(const cMSG& src, const FTNAddr& mask) {
  FTNAddr r = FillAny(mask, src.from);
  // A special zone replaces the whole address, point included, and what FillAny made of the other
  // parts is dropped.
  if (mask.zone & FTNAddr::RecipientAddr) {
    r = src.to;
  } else if (mask.zone & FTNAddr::SenderAddr) {
    r = src.from;
  } else if (mask.zone & FTNAddr::OwnAddr) {
    r = OwnAkaFor(src.to);
  }
  return r;
}

FTNAddr NewToAddr(const cMSG& src, const FTNAddr& mask) {
  FTNAddr r = FillAny(mask, src.to);
  if (mask.zone & FTNAddr::SenderAddr) {
    r = src.from;
  } else if (mask.zone & FTNAddr::RecipientAddr) {
    r = src.to;
  } else if (mask.zone & FTNAddr::OwnAddr) {
    // Our address is chosen by the other side, here the sender; NewFromAddr asks with the
    // recipient instead.
    r = OwnAkaFor(src.from);
  }
  return r;
}

void BuildHeader(const cMSG& src, cMSG& dst, const Mask& header) {
  // Everything that is taken from the source is read before dst changes,
  // since dst may be src.
  const std::string fromName = NewFromName(src, Text(header.fromName));
  const std::string toName = NewToName(src, Text(header.toName));
  std::string subject = src.subject;
  if (header.subject && *header.subject != "*") subject = *header.subject;
  const FTNAddr from = NewFromAddr(src, header.fromAddr);
  const FTNAddr to = NewToAddr(src, header.toAddr);
  // Compared while src.from is still the old address; after an in-place write the two would be
  // equal.
  const bool newSender = !AddrEqual(from, src.from);
  const MsgFlags oldFlags = src.flags;
  const bool inPlace = &src == &dst;

  dst.SetFromName(Cut(fromName, kNameMax));
  dst.SetToName(Cut(toName, kNameMax));
  dst.SetSubject(Cut(subject, kSubjectMax));
  if (newSender) dst.flags.Set(MsgFlag::NewMsgId);
  dst.from = from;
  dst.to = to;
  // Each letter here has a row in kFlagFields, so the lookup is not checked for null; a letter
  // added to the list needs a row too. Echo and Empty have no letter in the list and stay as dst
  // has them.
  for (char letter : kActionLetters) {
    const MsgFlag flag = FindFlagField(letter)->msgFlag;
    switch (header.Flag(letter)) {
      case FlagOp::Plus: dst.flags.Set(flag); break;
      case FlagOp::Minus: dst.flags.Reset(flag); break;
      // An unnamed attribute keeps its old value in place, but is cleared on a separate dst:
      // KillSent on the source does not reach a new message.
      case FlagOp::None: dst.flags.Set(flag, inPlace && oldFlags.Has(flag)); break;
    }
  }

  // In a rewrite in place both dumps show the new header, since src has been changed by now.
  if (DetailLog()) {
    Log().Level(105) << "----------------------- Destin message -----------------" << '\n';
    dst.Dump();
    Log().Level(105) << "----------------------- Source message -----------------" << '\n';
    src.Dump();
  }
}
