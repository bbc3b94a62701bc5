#ifndef QPDFWIDGET_H
#define QPDFWIDGET_H

#include <QScopedPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPdfWidgetPrivate;

// A widget that shows a PDF document: all pages in one continuous column,
// rendered in the background, with scrolling and zooming.
//
// A window the widget is put in before that window is first shown draws with
// the raster engine alone: the pages need no GL, and a window prepared for GL
// children loads the whole GL stack when it is first shown, some 50 MB and a
// good part of the time before the first page shows. (The widget shown as a
// window of its own is left as the toolkit makes it.) A host that puts GL
// widgets in the same window sets the surface type of its window's handle
// back to QSurface::RasterGLSurface after adding this widget and before
// showing the window.
class QPdfWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int pageCount READ pageCount NOTIFY documentChanged)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY currentPageChanged)
    Q_PROPERTY(qreal zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(int rotation READ rotation WRITE setRotation NOTIFY rotationChanged)
    Q_PROPERTY(bool darkMode READ isDarkMode WRITE setDarkMode NOTIFY darkModeChanged)

public:
    explicit QPdfWidget(QWidget *parent = nullptr);
    ~QPdfWidget() override;

    // Opens the file and shows it. Answers false, and keeps showing what was
    // shown before, when the file cannot be opened as a PDF document. A file
    // that needs a password opens (true) and asks for it in place.
    //
    // The file is read in the background: loadFile() waits for the answer
    // only a moment. A file that takes longer (a huge or damaged one) is
    // answered true while it opens; it shows once ready, or says in place
    // why it cannot be shown.
    bool loadFile(const QString &path);

    // Why the last load failed, e.g. "not a PDF"; empty after a success.
    // The widget says the same in place when it has nothing else to show.
    QString errorString() const;

    // How documents are kept apart from the program: whether they are read
    // in locked-down helper processes, and what of the lockdown this system
    // could not do. A line each, for the curious and for bug reports.
    QStringList diagnostics() const;

    // Starts the processes that read and draw documents now, ahead of the
    // first widget, which takes them over. A program that calls this first
    // thing (before its QApplication, even from a static initializer) has
    // them ready by the time its first document opens, instead of starting
    // them once its window is being made. Without effect while a widget
    // exists.
    //
    // `documentArgument` > 0: the document the program will show first is
    // named by that argument of its command line (1 for "program file.pdf"),
    // counted as in argv once QApplication has taken its own options out
    // ("program -platform xcb file.pdf" names file.pdf by 1 too),
    // and the helpers open it and record its first page ahead. The first
    // loadFile() of that same, unchanged file takes their work over; any
    // other first document opens as usual. Nothing is started when the
    // command line has no such argument.
    static void startHelpers(int documentArgument = 0);
    // For a program that is a viewer and nothing else, before its first
    // widget: where the user's session has no message bus, none is started
    // for the toolkit's accessibility bridge (the bus library would start
    // one that outlives the program). It changes the process's environment,
    // which a library never does unasked.
    static void keepSessionBusFromStarting();

    // Whether the open document waits for its password before showing pages.
    bool isPasswordRequired() const;

    int pageCount() const;
    // The 0-based page covering the middle of the view, or -1 without a document.
    int currentPage() const;

    // 1.0 shows a page at its physical size on the screen's logical DPI.
    qreal zoom() const;
    bool isFitWidth() const;
    bool isFitPage() const;
    // The view's rotation in degrees clockwise: 0, 90, 180 or 270.
    // setRotation() takes the nearest quarter turn of any angle.
    int rotation() const;
    // Pages shown dark, lightness inverted and hues kept.
    bool isDarkMode() const;
    // Two pages side by side, the first alone on the right, as in a book.
    bool isBookMode() const;
    // Two pages side by side from the first on. Either this or book mode.
    bool isTwoPageMode() const;
    // The outline and page thumbnails beside the pages.
    bool isSidePanelVisible() const;
    bool isPresenting() const;

    // Find: matches found so far by the running or last search, and the
    // 1-based number of the current one in search order (0: none).
    int findMatchCount() const;
    int currentFindMatch() const;

    bool hasSelection() const;
    // The selected text, as far as the text of its pages has been read (it
    // is read in the background; copy() waits for all of it).
    QString selectedText() const;

public slots:
    // Unlocks a document waiting for its password, or a new version of the
    // shown file that needs another one (asked for over the old version's
    // pages); answers whether it did. A wrong password is said in place, and
    // another try is welcome.
    bool unlock(const QString &password);
    // A zoom set before the first document is loaded is the zoom it opens
    // with; later documents open fit to width.
    void setZoom(qreal zoom);
    void setFitWidth();
    void setFitPage();
    void zoomIn();
    void zoomOut();
    void setRotation(int degrees);
    void setDarkMode(bool dark);
    void setBookMode(bool on);
    void setTwoPageMode(bool on);
    void setSidePanelVisible(bool visible);
    // Shows one page at a time full-screen on black until Esc.
    void startPresentation();
    // Asks through the print dialog what to print, then prints in the
    // background.
    void print();
    // Jumps to the 0-based page; Back returns to where the view was.
    void goToPage(int page);
    void back();
    void forward();

    // Opens the find bar and searches the whole document for `text`, from
    // the current page on.
    void find(const QString &text);
    void findNext();
    void findPrevious();
    void closeFind();

    void selectAll();
    void clearSelection();
    // Puts the selected text on the clipboard, once it has been read.
    void copy();

signals:
    void documentChanged();
    // The file changed on disk and its new version is shown, at the same
    // page, place, zoom and rotation.
    void documentReloaded();
    void currentPageChanged(int page);
    void zoomChanged(qreal zoom);
    void rotationChanged(int degrees);
    void darkModeChanged(bool dark);
    void selectionChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    QScopedPointer<QPdfWidgetPrivate> d;
    friend class QPdfWidgetPrivate;
};

#endif
