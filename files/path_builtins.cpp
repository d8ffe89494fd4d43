// path_builtins.cpp: the built-ins over the path helpers: FileBaseName,
// FileExtension, FilePath and FileRoot (one handler, by id; none of them
// touches the disk), FileFullName, FileMapName, FileExist and FileNameEval1.
#include "files/file_builtins.h"
#include "files/file_list.h"
#include "files/path_helpers.h"
#include "files/path_search.h"

namespace {

// BiFilePathPart serves all four ids; 444 has no case of its own in PathPartB and is handled by
// the default branch.
enum : int { ID_FILEBASENAME = 444, ID_FILEEXTENSION = 454, ID_FILEPATH = 471, ID_FILEROOT = 476 };

// Called when a path helper answers 0. The caller must return right after it, since no result has
// been set by then.
void NameTooLong(ScriptContext* ctx) {
    ErrorInfoSysCode(ctx, ERROR_FILENAME_EXCED_RANGE, "File name");
    SetError(ctx, MSG_UNRECOGNIZABLE_ITEM_FOUND_ON_LINE);
}

// PathSplitT holds each part to 255 characters, so the longest results, drive plus directory or
// name, dot and extension (255 + 1 + 255 units), fit the 514 units of out.
template <class C> void PathPartB(TEXT_ARGS) {
    C drive[PATHPART], dir[PATHPART], name[PATHPART], ext[PATHPART];
    PathSplitT<C>(TextArg<C>(ctx, pack, 1), drive, dir, name, ext);
    C out[2 * PATHPART + 2];
    out[0] = 0;
    switch (id) {
    case ID_FILEEXTENSION: CopyFit(out, ext, sizeof out / sizeof(C)); break;
    case ID_FILEROOT: CopyFit(out, name, sizeof out / sizeof(C)); break;
    // The directory part keeps its final separator: "C:\dir\a.txt" gives "C:\dir\".
    case ID_FILEPATH:
        CopyFit(out, drive, sizeof out / sizeof(C));
        CatFit(out, dir, sizeof out / sizeof(C));
        break;
    default:
        CopyFit(out, name, sizeof out / sizeof(C));
        // The split drops the dot, so it is put back when there is an extension. For "readme" or
        // "readme." the extension is empty, and only a nonzero second argument gives "readme.";
        // otherwise the answer is "readme".
        if (ext[0] || OptInt(pack, count, 2, 0)) CatCharFit(out, C('.'), sizeof out / sizeof(C));
        CatFit(out, ext, sizeof out / sizeof(C));
        break;
    }
    SetResultT<C>(ctx, result, out);
}

template <class C> void FileFullNameB(TEXT_ARGS) {
    C out[TEXTBUF];
    if (!FullPathResolveT(ctx, TextArg<C>(ctx, pack, 1), out, TEXTBUF)) {
        NameTooLong(ctx);
        return;
    }
    SetResultT<C>(ctx, result, out);
}

template <class C> void FileMapNameB(TEXT_ARGS) {
    C out[TEXTBUF];
    if (!TargetNameBuildT(ctx, TextArg<C>(ctx, pack, 1), TextArg<C>(ctx, pack, 2), out, TEXTBUF)) {
        NameTooLong(ctx);
        return;
    }
    SetResultT<C>(ctx, result, out);
}

template <class C> void FileExistB(TEXT_ARGS) {
    const C* name = TextArg<C>(ctx, pack, 1);
    // A name whose full form does not fit cannot be tested: an error, not
    // "not found".
    C full[PATHBUF];
    // A null or empty name skips the length test, because resolving it would succeed with an empty
    // text and prove nothing.
    if (name && *name && !FullPathResolveT(ctx, name, full, PATHBUF)) {
        NameTooLong(ctx);
        return;
    }
    // A name holding a forward slash answers 0 without any search. Otherwise the open test is on,
    // so a file held by another process gives 2 rather than 1.
    SetResultInt(result, StrChrT(name, '/') ? 0 : FileExistT(ctx, name, 1));
}

// Answers 1 for every file, whatever button closed the message box.
int ShowName(ScriptContext* ctx, const char* file, const char*, resultants*, int, int) {
    MessageBoxOrLog(ctx, ctx->host.hostWindow, file, "FileNameEval1", MB_OK | MB_SETFOREGROUND);
    return 1;
}

}  // namespace

void BiFilePathPart(BUILTIN_ARGS) { FILE_TWIN(PathPartB); }
void BiFileFullName(BUILTIN_ARGS) { FILE_TWIN(FileFullNameB); }
void BiFileMapName(BUILTIN_ARGS) { FILE_TWIN(FileMapNameB); }
void BiFileExist(BUILTIN_ARGS) { FILE_TWIN(FileExistB); }

void BiFileNameEval1(BUILTIN_ARGS) {
    FileListProcessA(ctx, TextArg<char>(ctx, pack, 1), nullptr, result, id, 0, ShowName, 0);
    // Set after the list has run, so the built-in answers 0 whatever the run left in result.
    SetResultInt(result, 0);
}
