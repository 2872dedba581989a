package cpw.mods.bootstraplauncher;

// The main class the version files name, for the fake game.
public final class BootstrapLauncher {
    public static void main(String[] args) throws Exception {
        pbtest.FakeGame.run("cpw.mods.bootstraplauncher.BootstrapLauncher", args);
    }
}
