// Imported first by the entry, so the first state read is out before React and the screens are
// evaluated.
import { defaultClient } from "./client/pageClient";

defaultClient();
