// com_builder.h: CDispBuilder, the one place that creates, binds or wraps
// a COM object into the dispatch record of a new object value, and
// CTypeBuilder, which fetches the object's dispatch type information.
#pragma once
#include "com/com_value.h"

class CDispBuilder {
public:
    enum Mode { CREATE = 0, BIND = 1, WRAP = 2 };
    // Create or bind by up to two names (either may be null).
    CDispBuilder(ScriptContext* ctx, int mode, const wchar_t* first, const wchar_t* second);
    // Wrap an existing interface (a reference is added).
    CDispBuilder(IDispatch* disp, int cacheFlag);
    virtual ~CDispBuilder();
    HRESULT Build(CDispRecord** out);

private:
    HRESULT CreateByName(BSTR progId, CDispRecord* rec);
    HRESULT CreateRemote(BSTR progId, BSTR machine, CDispRecord* rec);
    HRESULT RunningObject(BSTR progId, CDispRecord* rec);
    HRESULT BindMonikerName(BSTR name, CDispRecord* rec);
    HRESULT FromFile(BSTR path, BSTR progId, CDispRecord* rec);
    BSTR first_ = nullptr;
    BSTR second_ = nullptr;
    bool haveFirst_ = false, haveSecond_ = false;
    int mode_ = WRAP;
    IDispatch* disp_ = nullptr;
    int cacheFlag_ = 1;
};

class CTypeBuilder {
public:
    virtual ~CTypeBuilder() {}
    static HRESULT GetObjectTypeInfo(CDispRecord* rec, ITypeInfo** out);
};

int IsMonikerName(const char* text);
