/*
 * Tests Clipboard, an in-memory store of byte entries keyed by format number. Changes need the
 * clipboard open, entries keep the order they were first placed in, and delayed entries are
 * rendered on first read. Also tests the scope that makes a clipboard current for one thread.
 */
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tabulo;

TEST(Clipboard, KeepsEntriesInTheOrderPlaced)
{
    Clipboard clipboard;
    clipboard.open();
    clipboard.setData(ClipboardBitmap, "bmp");
    clipboard.setData(ClipboardEnhancedMetafile, "emf");
    clipboard.setData(ClipboardDib, "dib");
    // Placing a format again replaces its bytes but keeps its first position, so the order stays
    // 2, 14, 8.
    clipboard.setData(ClipboardBitmap, "bmp2");
    clipboard.close();
    EXPECT_EQ(clipboard.formats(), (std::vector<int>{2, 14, 8}));
    EXPECT_EQ(clipboard.data(ClipboardBitmap), QByteArray("bmp2"));
    // A format never placed reads as empty bytes.
    EXPECT_TRUE(clipboard.data(ClipboardMetafilePicture).isEmpty());
}

TEST(Clipboard, ChangesNeedItOpenAndEmptyClearsAll)
{
    Clipboard clipboard;
    // Changing or emptying a closed clipboard throws, and so does opening it twice.
    EXPECT_THROW(clipboard.setData(ClipboardDib, "x"), std::runtime_error);
    EXPECT_THROW(clipboard.empty(), std::runtime_error);
    clipboard.open();
    EXPECT_THROW(clipboard.open(), std::runtime_error);
    clipboard.setData(ClipboardDib, "x");
    clipboard.empty();
    clipboard.close();
    EXPECT_TRUE(clipboard.formats().empty());
    EXPECT_FALSE(clipboard.hasFormat(ClipboardDib));
}

TEST(Clipboard, CurrentScopeNestsAndIsPerThread)
{
    // With no scope active on this thread, there is no current clipboard.
    EXPECT_EQ(currentClipboard(), nullptr);
    Clipboard outer;
    Clipboard inner;
    {
        CurrentClipboardScope outerScope(outer);
        EXPECT_EQ(currentClipboard(), &outer);
        {
            CurrentClipboardScope innerScope(inner);
            EXPECT_EQ(currentClipboard(), &inner);
            Clipboard* seenElsewhere = &inner;
            // Another thread sees no current clipboard while this thread has one. The variable
            // starts non-null, so the check shows the thread really wrote it.
            std::thread([&] { seenElsewhere = currentClipboard(); }).join();
            EXPECT_EQ(seenElsewhere, nullptr);
        }
        // Leaving the inner scope brings back the outer one.
        EXPECT_EQ(currentClipboard(), &outer);
    }
    EXPECT_EQ(currentClipboard(), nullptr);
}

TEST(Clipboard, DelayedDataIsRenderedOnceOnFirstRead)
{
    Clipboard clipboard;
    int renders = 0;
    clipboard.open();
    clipboard.setData(ClipboardEnhancedMetafile, "emf");
    // The renderer is not run on placement or on close.
    clipboard.setDelayedData(ClipboardDib, [&] {
        ++renders;
        return QByteArray("dib");
    });
    // A renderer that throws leaves the entry reading as empty; the read itself does not throw.
    clipboard.setDelayedData(ClipboardBitmap, []() -> QByteArray { throw std::runtime_error("gone"); });
    clipboard.close();
    // Delayed entries hold their place in the order like any other entry.
    EXPECT_EQ(clipboard.formats(), (std::vector<int>{14, 8, 2}));
    EXPECT_EQ(clipboard.data(ClipboardEnhancedMetafile), QByteArray("emf"));
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(clipboard.data(ClipboardDib), QByteArray("dib"));
    EXPECT_EQ(clipboard.data(ClipboardDib), QByteArray("dib"));
    // The second read reuses the bytes from the first render.
    EXPECT_EQ(renders, 1);
    EXPECT_TRUE(clipboard.data(ClipboardBitmap).isEmpty());

    clipboard.open();
    clipboard.setDelayedData(ClipboardDib, [&] {
        ++renders;
        return QByteArray("again");
    });
    // Emptying drops a pending delayed entry without rendering it.
    clipboard.empty();
    clipboard.close();
    EXPECT_EQ(renders, 1);
    EXPECT_FALSE(clipboard.hasFormat(ClipboardDib));
}
