// Walks a ZIP archive front to back with Java's ZipInputStream, a strict streaming reader that
// never looks at the central directory: it refuses a data descriptor after stored data, reads
// names as UTF-8, and checks every entry's CRC-32 and sizes against its descriptor. Prints one
// "name|size|crc" line per entry and "java-count=N", or "java-error=..." at the first failure.
// Run as: java ZipStreamCheck.java <archive>
import java.io.BufferedInputStream;
import java.io.FileInputStream;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipInputStream;

public class ZipStreamCheck {
    public static void main(String[] args) throws Exception {
        int count = 0;
        try (ZipInputStream in = new ZipInputStream(
                 new BufferedInputStream(new FileInputStream(args[0]), 1 << 20))) {
            byte[] buffer = new byte[1 << 20];
            for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                CRC32 crc = new CRC32();
                long size = 0;
                for (int read; (read = in.read(buffer)) > 0; ) {
                    crc.update(buffer, 0, read);
                    size += read;
                }
                System.out.printf("%s|%d|%08x%n", entry.getName(), size, crc.getValue());
                ++count;
            }
            System.out.println("java-count=" + count);
        } catch (Exception e) {
            System.out.println("java-error=" + e);
        }
    }
}
