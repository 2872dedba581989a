package pbtest;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.Properties;

// A stand-in for the game client. In its working folder it writes the
// arguments it received ("fake-game-args.txt": each as "<bytes>:<text>\n"), its
// system properties ("fake-game-props.txt": each "key=value" written the same
// way) and its process id ("fake-game.pid"), then follows "fake-game.properties" when
// present: out / err (lines), outHex / errHex (raw bytes), lines (print that
// many numbered lines), sleepMs, waitFor (a file in the working folder whose
// appearance ends the game, waited for up to five minutes), exit (the exit
// code). Without that file it follows the file named by PB_FAKE_GAME_SCRIPT,
// when set (for a game folder the test cannot write into before the launch,
// such as a new instance's). Started through run() it also writes the main
// class it was started as ("fake-game-main.txt").
public final class FakeGame {
    public static void run(String mainClass, String[] args) throws Exception {
        try (OutputStream o = new FileOutputStream("fake-game-main.txt")) {
            o.write(mainClass.getBytes(StandardCharsets.UTF_8));
        }
        main(args);
    }

    public static void main(String[] args) throws Exception {
        Properties p = new Properties();
        File props = new File("fake-game.properties");
        String fallback = System.getenv("PB_FAKE_GAME_SCRIPT");
        if (!props.isFile() && fallback != null && !fallback.isEmpty()) props = new File(fallback);
        if (props.isFile()) {
            try (InputStream in = new FileInputStream(props)) {
                p.load(new java.io.InputStreamReader(in, StandardCharsets.UTF_8));
            }
        }
        writeEntries("fake-game-args.txt", java.util.Arrays.asList(args));
        java.util.List<String> sysProps = new java.util.ArrayList<>();
        for (String k : System.getProperties().stringPropertyNames()) sysProps.add(k + "=" + System.getProperty(k));
        writeEntries("fake-game-props.txt", sysProps);
        String pid = new File("/proc/self").getCanonicalFile().getName();
        try (OutputStream o = new FileOutputStream("fake-game.pid")) {
            o.write(pid.getBytes(StandardCharsets.UTF_8));
        }
        PrintStream out = new PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out), false, "UTF-8");
        PrintStream err = new PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.err), false, "UTF-8");
        print(out, p.getProperty("out"));
        print(err, p.getProperty("err"));
        raw(out, p.getProperty("outHex"));
        raw(err, p.getProperty("errHex"));
        int lines = Integer.parseInt(p.getProperty("lines", "0"));
        if (lines > 0) {
            java.io.BufferedOutputStream b = new java.io.BufferedOutputStream(out, 1 << 16);
            for (int i = 0; i < lines; i++) b.write(("line " + i + " of the fake game's output\n").getBytes(StandardCharsets.UTF_8));
            b.flush();
        }
        out.flush();
        err.flush();
        long sleep = Long.parseLong(p.getProperty("sleepMs", "0"));
        if (sleep > 0) Thread.sleep(sleep);
        String waitFor = p.getProperty("waitFor");
        if (waitFor != null) {
            File f = new File(waitFor);
            for (int i = 0; i < 15000 && !f.exists(); i++) Thread.sleep(20);
        }
        System.exit(Integer.parseInt(p.getProperty("exit", "0")));
    }

    private static void writeEntries(String file, java.util.List<String> entries) throws IOException {
        try (OutputStream o = new FileOutputStream(file)) {
            for (String a : entries) {
                byte[] b = a.getBytes(StandardCharsets.UTF_8);
                o.write((b.length + ":").getBytes(StandardCharsets.UTF_8));
                o.write(b);
                o.write('\n');
            }
        }
    }

    private static void print(PrintStream s, String text) {
        if (text == null) return;
        s.print(text.endsWith("\n") ? text : text + "\n");
        s.flush();
    }

    private static void raw(PrintStream s, String hex) throws IOException {
        if (hex == null) return;
        byte[] b = new byte[hex.length() / 2];
        for (int i = 0; i < b.length; i++) b[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        s.write(b);
        s.flush();
    }
}
