#include "viewer/view.h"

#include <optional>

#include "viewer/catalogue/detect.h"
#include "viewer/catalogue/gif.h"
#include "viewer/catalogue/level.h"
#include "viewer/catalogue/listing.h"
#include "viewer/catalogue/modern.h"
#include "viewer/catalogue/reader.h"
#include "viewer/commands/display.h"
#include "viewer/commands/extract.h"
#include "viewer/commands/flagging.h"
#include "viewer/commands/nested.h"
#include "viewer/commands/prompt.h"
#include "viewer/commands/request.h"
#include "viewer/commands/tools.h"
#include "viewer/description.h"
#include "viewer/session.h"

namespace kx {

namespace {

constexpr int kRed = 4;

AfterPass LeaveView(const Session& s) {
  return s.cfg.multiFile == 1 ? AfterPass::kAnotherFile : AfterPass::kFinish;
}

std::string ResultFilePath(const Session& s) {
  return s.nodeDirectory + s.plat.settings.resultName;
}

// A directory that cannot be read: the message where the run mode wants it, then the end of
// this view. `reason`, when given, is shown in every run mode in the message's place: a refusal
// the caller must hear of.
AfterPass ExecutingViewError(Session& s, const std::string& reason = {}) {
  CatalogueState& c = s.level().cat;
  const std::string message = "Error executing View of file (" + ViewedName(s) + ")";
  // An archive inside the board's file: the driver tells the caller, the host hears nothing.
  if (NestingDepth(s) > 0) {
    s.con.lineText = message;
    LogCaller(s);
    return AfterPass::kFinish;
  }
  s.con.viewFailed = true;
  const bool laterOrDoor = !c.firstView || s.doorMode;
  if (!reason.empty()) {
    Say(s, reason, kRed, 1);
  } else if ((s.cfg.multiFile == 1 || s.doorMode) && laterOrDoor) {
    Say(s, message, kRed, 1);
  }
  if (laterOrDoor) {
    s.con.lineText = message;
    LogCaller(s);
  }
  if (c.firstView && !s.doorMode && !s.utilityMode) {
    s.plat.files->Remove(ResultFilePath(s));
    s.con.viewFailed = false;
    return AfterPass::kFinish;
  }
  if (s.cfg.multiFile == 1 && !s.doorMode && !c.firstView) {
    s.con.lineText = message;
    AppendResult(s);
  }
  s.con.viewFailed = false;
  return LeaveView(s);
}

// A viewed file of length 0: the sysop's empty-file screen.
AfterPass EmptyFile(Session& s) {
  CatalogueState& c = s.level().cat;
  if (!c.emptyFileScreenFound) {
    c.emptyFileScreen = FindDisplayVariant(s, s.programDirectory + "KXZRO");
    c.emptyFileScreenFound = true;
  }
  if (c.emptyFileScreen.empty() || !s.plat.files->Exists(c.emptyFileScreen)) {
    return ExecutingViewError(s);
  }
  ShowDisplayFile(s, c.emptyFileScreen);
  return LeaveView(s);
}

// What a successful filling pass tells the host and the caller log.
AfterPass AfterFillingPass(Session& s, AfterPass next) {
  CatalogueState& c = s.level().cat;
  c.fillingPass = false;
  c.flaggedNames.clear();
  if (!c.handled || NestingDepth(s) > 0) return next;
  if (!s.doorMode && !s.utilityMode && s.cfg.multiFile != 1) {
    s.plat.files->WriteWhole(ResultFilePath(s), "");
  }
  if (!c.afterDelete) {
    const std::string message = "View executed on file (" + ViewedName(s) + ")";
    if (!c.firstView || s.doorMode) {
      s.con.lineText = message;
      LogCaller(s);
    }
    if (s.cfg.multiFile == 1 && !s.doorMode && !c.firstView) {
      s.con.lineText = message;
      AppendResult(s);
    }
  }
  c.afterDelete = false;
  return next;
}

}  // namespace

AfterPass CataloguePass(Session& s) {
  CatalogueState& c = s.level().cat;
  Files& files = *s.plat.files;
  const bool filling = c.fillingPass;

  s.in.pagingActive = 1;
  s.in.interruptible = 1;
  c.walk = WalkState{};
  c.walk.zipExtraMode = c.layout == ListingLayout::kZipExtra;
  c.totalUncompressed = c.totalCompressed = 0;
  c.memberCount = 0;
  c.headerShown = c.listingAborted = c.anyLineShown = false;
  c.viewingFlagArchive = false;
  c.handled = false;
  c.kind = c.readerKind = kKindPlain;
  c.archiveStart = 0;
  c.embeddedZip = c.embeddedLzh = c.embeddedArj = c.arjStubSeen = false;
  c.isArchive = c.isPlainFile = false;
  if (c.members.size() < kMaxMembers + 1) c.members.resize(kMaxMembers + 1);

  const bool nested = NestingDepth(s) > 0;
  std::string name = ViewedName(s);
  if (!nested && !s.cfg.flagArchiveName.empty() && name == s.cfg.flagArchiveName) {
    c.viewingFlagArchive = true;
    if (!s.flag.archiveExists && !s.flag.addedToFlagArchive) {
      Say(s, "You cannot view " + name + " yet.", kRed, 1);
      return LeaveView(s);
    }
  }

  if (!nested && !files.Exists(s.targetFile)) {
    if (name.find('.') == std::string::npos && files.Exists(s.targetFile + ".ZIP")) {
      s.targetFile += ".ZIP";
      name += ".ZIP";
    } else {
      Say(s, "Unable to locate " + s.targetFile, kRed, 1);
      SendBlankLine(s);
      return AfterPass::kFinish;
    }
  }

  // An archive opened inside another is of the kind its bytes showed.
  c.kind = nested ? s.level().kind : KindOfName(name);
  const std::string file = ViewedFile(s);
  if (c.kind == kKindGif) {
    c.handled = true;
    return AfterFillingPass(s, AfterPass::kGif);
  }
  // A name of no kind may still hold an archive of today's kinds.
  const auto length = files.Size(file);
  const auto stillWanted = [&s] { return OwnWaitStillWanted(s); };
  std::optional<FileSource> plainSource;
  if (c.kind == kKindPlain && length && *length > 0) {
    plainSource.emplace(files, file, *length);
    if (IsModernArchive(*plainSource, s.plat.settings.decoderMemory, stillWanted)) {
      c.kind = kKindModern;
    }
  }
  if (c.kind == kKindPlain) {
    if (s.cfg.readEnabled != 0) {
      c.isPlainFile = true;
      c.handled = true;
      return AfterFillingPass(s, AfterPass::kPlainFile);
    }
    Say(s, "Only compressed files may be viewed.", kRed, 1, 1);
    return LeaveView(s);
  }

  if (!length) return ExecutingViewError(s);
  if (*length == 0) return EmptyFile(s);
  FileSource src(files, file, *length);

  if (c.kind == kKindExe || c.kind == kKindCom) {
    const EmbeddedArchive found = FindEmbeddedArchive(src);
    c.arjStubSeen = found.arjStubSeen;
    if (found.kind != kKindPlain) {
      c.kind = found.kind;
      c.archiveStart = found.start;
      c.embeddedZip = found.kind == kKindZip;
      c.embeddedLzh = found.kind == kKindLzh;
      c.embeddedArj = found.kind == kKindArj;
    } else if (IsModernArchive(src, s.plat.settings.decoderMemory, stillWanted)) {
      // A 7z or RAR self-extractor: the by-content test of today's kinds, as for any file, before
      // the program is taken for a plain file. Their readers find the archive behind the stub.
      c.kind = kKindModern;
    } else if (s.cfg.readEnabled != 0) {
      c.isPlainFile = true;
      c.handled = true;
      return AfterFillingPass(s, AfterPass::kPlainFile);
    } else {
      return ExecutingViewError(s);
    }
  }

  if (s.cfg.readEnabled != 0 && !s.cfg.archiverDirectory.empty()) {
    const std::string program = ToolProgram(s, ToolUse::kExtract, c.kind);
    if (!program.empty() && !files.Exists(s.cfg.archiverDirectory + program)) {
      SendBlankLine(s);  // here the message stands between two blank lines
      CheckToolPresent(s, program);
      s.cfg.readEnabled = 0;
    }
  }

  if (filling && s.cfg.flagArchiveLimit >= 1) LoadFlaggedNames(s, name);
  if (nested) {
    SendBlankLine(s);
    Say(s, NestingPathLine(s), 7, 1);
  }
  auto walkWith = [&](int kind) {
    c.walk = WalkState{};
    c.walk.zipExtraMode = c.layout == ListingLayout::kZipExtra;
    c.walk.fileLength = *length;
    c.walk.position = c.archiveStart;
    c.walk.archiveName = name;
    c.walk.decoderMemoryLimit = s.plat.settings.decoderMemory;
    c.walk.stillWanted = stillWanted;
    c.readerKind = kind;
    const ArchiveReader* reader = ReaderOfKind(kind);
    const WalkState start = c.walk;
    if (!reader || !reader->setUp(src, c.walk)) return false;
    c.isArchive = true;
    if (filling && s.plat.settings.viewDescription) ShowDescription(s, *reader, start);
    return WalkDirectory(s, *reader, src);
  };
  if (!ReaderOfKind(c.kind)) return AfterPass::kFinish;
  bool listed = walkWith(c.kind);
  // The extension's reader found no archive (".Z" is no ZIP, ".LZ" no LZH): today's kinds by
  // content. A self-extractor's archive was found by its own search and stays as it is.
  if (!listed && c.kind != kKindModern && c.archiveStart == 0 &&
      IsModernArchive(src, s.plat.settings.decoderMemory, stillWanted)) {
    c.kind = kKindModern;
    listed = walkWith(kKindModern);
  }
  if (!listed) {
    if (c.walk.decodeStopped) EndUnwantedWait(s);
    // libarchive's words go to the log where the failure itself is logged.
    if (!c.walk.readerError.empty() && (!c.firstView || s.doorMode)) {
      s.con.lineText = name + ": " + SafeText(c.walk.readerError);
      LogCallerInFull(s);
    }
    // Its decoder needs more memory than the sysop allows: the file is not at fault, and the
    // caller is told why, whatever the run mode.
    if (c.walk.memoryLimitHit) {
      return ExecutingViewError(
          s, name + " cannot be read: it needs more memory than this board allows");
    }
    return ExecutingViewError(s);
  }

  s.in.pagingActive = 0;
  s.in.interruptible = 0;
  if (!filling) return AfterPass::kPrompt;
  return AfterFillingPass(s, AfterPass::kPrompt);
}

namespace {

// The level being viewed is left: its copy goes, and the level above is listed again as it was
// (a pass without filling, its member table and statuses kept).
void LeaveLevel(Session& s) {
  RemoveLevelCopy(s, s.level());
  s.levels.pop_back();
  s.level().cat.fillingPass = false;
}

// A member read at the prompt holds an archive: a level of its own below, with its filling pass.
// One that cannot be opened or listed has had its line, and the prompt of the level above
// follows.
AfterPass OpenLevel(Session& s) {
  std::unique_ptr<ViewLevel> level = MakeNestedLevel(s);
  if (!level) return AfterPass::kPrompt;
  s.levels.push_back(std::move(level));
  AllocateMemberTable(s);
  const AfterPass next = CataloguePass(s);
  if (next == AfterPass::kPrompt) return next;
  const std::string text = ViewedName(s) + " cannot be listed: it is damaged or locked";
  LeaveLevel(s);
  SayError(s, text);
  return AfterPass::kPrompt;
}

}  // namespace

void ViewFile(Session& s) {
  AllocateMemberTable(s);
  AfterPass next = CataloguePass(s);
  for (;;) {
    CatalogueState& c = s.level().cat;
    switch (next) {
      case AfterPass::kPrompt:
        c.firstView = false;
        switch (RunPrompt(s)) {
          case PromptNext::kRelist: break;  // as the prompt set it up
          case PromptNext::kOpenMember:
            next = OpenLevel(s);
            continue;
          case PromptNext::kLeaveLevel: LeaveLevel(s); break;
          case PromptNext::kNewFile:
            while (NestingDepth(s) > 0) LeaveLevel(s);
            return;
        }
        next = CataloguePass(s);
        continue;
      case AfterPass::kPlainFile:
        ShowPlainFile(s);
        c.firstView = false;
        return;
      case AfterPass::kGif:
        if (!ShowGifView(s)) FinishView(s);
        AskForAnotherFile(s);
        c.firstView = false;
        return;
      case AfterPass::kAnotherFile:
        AskForAnotherFile(s);
        c.firstView = false;
        return;
      case AfterPass::kFinish:
        FinishView(s);
    }
  }
}

}  // namespace kx
