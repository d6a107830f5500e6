import './styles.css';
import { start } from './entry.js';

start(document.getElementById('app'), window.location.search);
