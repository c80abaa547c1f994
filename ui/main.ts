import { createApp } from "vue";
import "element-plus/dist/index.css";
import "element-plus/theme-chalk/dark/css-vars.css";
import "./styles/theme.css";
import "./styles/base.css";
import "./styles/tables.css";
import App from "./App.vue";
// Importing the store reads the saved profiles before the preferences are restored.
import "./clusters/store";
import { preferences } from "./preferences";

preferences.restore();
createApp(App).mount("#app");
