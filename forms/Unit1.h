int snedarFormsPlaceholder();
