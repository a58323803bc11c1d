#pragma once

#include "production/csvimport.h"

class QFile;
class QWidget;

// Reads an order file on a thread of its own, so that a large or hostile file never freezes the
// window: a window-modal progress dialog over `parent` shows how far it got and offers 取消
// (the result then has `cancelled` set). Returns when the reading has ended; `file` is open.
production::CsvImport importInBackground(QWidget *parent, QFile &file);
