// Writes the fuzzer's seed corpus into the folder given on the command line:
// documents like the tests' fixtures, and the hand-made damaged and hostile
// ones (all but those that are slow on purpose).

#include "encryptpdf.h"
#include "fixtures.h"
#include "hostilepdf.h"

#include <QDir>
#include <QGuiApplication>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral(".")))
        return 1;
    auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    using namespace HostilePdf;
    bool ok = Fixtures::writePdf(path("text.pdf"), 2, QPageSize(QPageSize::A5), {"Hello", "World"})
        && Fixtures::writePdf(path("letter.pdf"), 1, QPageSize(QPageSize::Letter))
        && Fixtures::writeFile(path("link-uri.pdf"), linkPage("<< /S /URI /URI (file:///etc/passwd) >>"))
        && Fixtures::writeFile(path("link-goto.pdf"), linkPage("<< /S /GoTo /D [3 0 R /XYZ 0 0 0] >>"))
        && Fixtures::writeFile(path("launch.pdf"), linkPage("<< /S /Launch /F (/bin/sh) >>"))
        && Fixtures::writeFile(path("script.pdf"), scriptAndAttachment())
        && Fixtures::writeFile(path("missing-page.pdf"), pageTree("3 0 R 9 0 R 4 0 R", 3))
        && Fixtures::writeFile(path("count-lies.pdf"), pageTree("3 0 R 4 0 R", 4))
        && Fixtures::writeFile(path("recursive.pdf"), recursivePageTree())
        && Fixtures::writeFile(path("huge.pdf"), onePage("[0 0 1036800 1036800]"))
        && Fixtures::writeFile(path("zero-box.pdf"), onePage("[0 0 0 0]"))
        && Fixtures::writeFile(path("rotate.pdf"), onePage("[0 0 200 100]", "/Rotate 1000000007"))
        && Fixtures::writeFile(path("outline.pdf"),
                               onePage("[0 0 200 200]", {}, "/Outlines 5 0 R",
                                       {"<< /Type /Outlines /First 6 0 R /Last 6 0 R /Count 1 >>",
                                        "<< /Title (Chapter) /Parent 5 0 R /Dest [3 0 R /Fit] /First 6 0 R >>"}))
        && Fixtures::writeFile(path("page-labels.pdf"),
                               onePage("[0 0 200 200]", {},
                                       "/PageLabels << /Nums [0 << /S /r /P (A-) /St 4 >>] /Kids [5 0 R] >>",
                                       {"<< /Nums [0 << /S /A /P <FEFF00C4> >>] /Kids [5 0 R] >>"}))
        && Fixtures::writeFile(path("bomb-small.pdf"), drawingBomb(3))
        && Fixtures::writeFile(path("markup-link.pdf"), uriLink("https://example.com/" + markup("/dev/zero")))
        && Fixtures::writeFile(path("markup-outline.pdf"), outlineTitled(markup("/dev/zero")))
        && Fixtures::writeFile(path("mail-attach.pdf"),
                               uriLink("mailto:a@example.com?attach=/etc/passwd&subject=x%0D%0ABcc:%20b@example.com"))
        && Fixtures::writeFile(path("control-link.pdf"), uriLink("http://good.example\\@evil.example/\x07\xe2\x80\xae"))
        && Fixtures::writeFile(path("long-address.pdf"), uriLink(longAddress(20000)))
        // Claims and depths: counts, trees, outlines, names, resources, forms,
        // patterns, image sizes, annotations, a damaged JPEG. Smaller than
        // the tests' where size only makes them slow: under the sanitizers,
        // the engine's repair of a damaged file with thousands of objects in
        // object streams takes tens of seconds, and so do appearances made
        // for thousands of annotations.
        && Fixtures::writeFile(path("count-2g.pdf"), pageTree("3 0 R", 2147483647))
        && Fixtures::writeFile(path("count-zero.pdf"), pageTree("3 0 R 4 0 R", 0))
        && Fixtures::writeFile(path("branching-tree.pdf"), branchingPageTree(40))
        && Fixtures::writeFile(path("deep-tree.pdf"), deepPageTree(120))
        && Fixtures::writeFile(path("flat-tree.pdf"), flatPageTree(200))
        && Fixtures::writeFile(path("deep-outline.pdf"), deepOutline(100))
        && Fixtures::writeFile(path("deep-names.pdf"), deepNameTree(80))
        && Fixtures::writeFile(path("names.pdf"), deepNameTree(3))
        && Fixtures::writeFile(path("resource-chain.pdf"), resourceChain(150))
        && Fixtures::writeFile(path("form-chain.pdf"), formChain(120))
        && Fixtures::writeFile(path("pattern-chain.pdf"), patternChain(120))
        && Fixtures::writeFile(path("jpx-huge.pdf"), jpxPage(60000, 60000))
        && Fixtures::writeFile(path("jpx-small.pdf"), jpxPage(64, 64))
        && Fixtures::writeFile(path("jpeg-truncated.pdf"), truncatedJpegPage())
        && Fixtures::writeFile(path("annotations.pdf"), manyAnnotations(300))
        && Fixtures::writeEncrypted(path("text.pdf"), path("locked.pdf"), "password", "owner")
        && Fixtures::writeEncrypted(path("letter.pdf"), path("owner-only.pdf"), "", "owner");
    return ok ? 0 : 1;
}
