import java.io.IOException;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.TreeMap;

/**
 * A stand-in for the game client. It writes what it was started with to "client-record.txt" in
 * its working directory, one item a line:
 *   arg:<each argument of the process after the program, as the system passed it>
 *   main:<each argument of main>
 *   property:<name>=<value> for each system property whose name begins with "veldrask."
 *   dir:<the working directory>
 *   stdin:<the number of bytes read from standard input before its end>
 * Then, when asked, it writes veldrask.noise MiB to standard output and as many to standard
 * error, and ends with the exit code veldrask.exit (0 unless given). With veldrask.sleep=N it
 * first waits N milliseconds before writing anything, so that a test can watch the launcher while
 * the client runs and tell from the record whether the launcher waited for its end.
 */
public final class TestClient {
    public static void main(String[] args) throws IOException, InterruptedException {
        long stdinBytes = 0;
        byte[] block = new byte[8192];
        for (int n; (n = System.in.read(block)) > 0; ) stdinBytes += n;
        Thread.sleep(Long.getLong("veldrask.sleep", 0L));

        StringBuilder record = new StringBuilder();
        String[] processArgs = ProcessHandle.current().info().arguments().orElse(new String[] {"<unknown>"});
        for (String arg : processArgs) line(record, "arg", arg);
        for (String arg : args) line(record, "main", arg);
        TreeMap<String, String> properties = new TreeMap<>();
        for (String name : System.getProperties().stringPropertyNames())
            if (name.startsWith("veldrask.")) properties.put(name, System.getProperty(name));
        properties.forEach((name, value) -> line(record, "property", name + "=" + value));
        line(record, "dir", System.getProperty("user.dir"));
        line(record, "stdin", Long.toString(stdinBytes));
        Files.write(Paths.get("client-record.txt"), record.toString().getBytes(StandardCharsets.UTF_8));

        int mebibytes = Integer.getInteger("veldrask.noise", 0);
        if (mebibytes > 0) {
            byte[] noise = new byte[1 << 20];
            Arrays.fill(noise, (byte) 'x');
            for (int i = 0; i < mebibytes; ++i) {
                write(System.out, noise);
                write(System.err, noise);
            }
        }
        System.exit(Integer.getInteger("veldrask.exit", 0));
    }

    private static void line(StringBuilder record, String kind, String value) {
        record.append(kind).append(':').append(value).append('\n');
    }

    private static void write(PrintStream stream, byte[] bytes) {
        stream.write(bytes, 0, bytes.length);
        stream.flush();
    }
}
