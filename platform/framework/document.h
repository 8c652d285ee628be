// CDocument: what the framework's document template needs of a program's document. The program
// derives its document from it.
//
// Threads: GUI thread only, as far as the framework is concerned.
#pragma once

#include "platform/framework/win_types.h"

class CDocument {
public:
    CDocument() = default;
    virtual ~CDocument() = default;
    CDocument(const CDocument&) = delete;
    CDocument& operator=(const CDocument&) = delete;

    // Re-initialises the document in place ("&New"). FALSE lets the command fail.
    virtual BOOL OnNewDocument() { return TRUE; }
};
