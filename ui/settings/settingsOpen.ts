// Whether the settings dialog is open: the top bar opens it, and so does a message that sends
// the user to a setting (an export without a storage folder).
import { ref } from "vue";

export const settingsOpen = ref(false);
