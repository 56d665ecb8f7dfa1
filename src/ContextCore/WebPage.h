#pragma once

#include <QUrl>

// A search or translation page for a selected text: its address, and how much of the text went
// into it. A page takes a bounded text (its own box, and the length of an address a web server
// reads), so a long selection goes in shortened, at a character, and the user is told.
struct WebPage {
    QUrl url;
    qsizetype charactersSent = 0;     // user-perceived characters of the text in the address
    qsizetype charactersSelected = 0; // in the whole text

    bool isShortened() const { return charactersSent < charactersSelected; }
    bool operator==(const WebPage&) const = default;
};
