import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./en";
import vi from "./vi";

export const resources = {
  en: { translation: en },
  vi: { translation: vi },
} as const;

// Every start is in Vietnamese: no detection, no stored choice.
void i18n.use(initReactI18next).init({
  resources,
  lng: "vi",
  fallbackLng: "vi",
  initAsync: false,
  // React inserts text as text, so values go in as given.
  interpolation: { escapeValue: false },
});

export default i18n;
