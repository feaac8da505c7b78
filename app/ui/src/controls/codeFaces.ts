// The fixed-weight mono faces that terminals and code editors draw with. Only they use them, so the
// faces' rules load with them instead of with the first screen.
import "@fontsource/geist-mono/400.css";
import "@fontsource/geist-mono/700.css";
