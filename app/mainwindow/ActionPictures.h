#pragma once
// The pictures of the main window's actions, found by their component names.

class QObject;

// Gives every action of the table that AOwner holds its picture; others keep none.
void SFSetActionPictures(QObject* AOwner);
