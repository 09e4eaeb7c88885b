// The page's own files, which mkpage.mjs reads from the folder it is
// given: the markup, the style, and the parts of the script in the order
// it joins them (names.js declares what page.js uses).
export const markup = 'page.html';
export const style = 'page.css';
export const scripts = ['names.js', 'page.js'];
export const pagesources = [markup, style, ...scripts];
